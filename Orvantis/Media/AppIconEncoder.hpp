#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/Media/AppIconDiskCache.hpp"

namespace orvanta {

// Turns icon files into the Base64 icon text of the encoding ladder, each version of a file
// once: a memory cache, then the disk cache, then the ladder on a worker. Requests for a file
// whose encoding is under way wait for that one. Called on the main loop; the answer comes on
// the main loop, never before `encode` returns.
class AppIconEncoder {
public:
    struct Options {
        base::MainLoop& loop;
        std::shared_ptr<base::BackgroundQueue> workers;
        // Whether the workers run several encodings at once: then a snapshot asks for all of its
        // icons before it waits for the first.
        bool parallel = false;
        // Whether `workers` are the encoder's own threads: then each lowers its scheduling
        // priority before its first encoding, so that icons yield the processors to the main
        // loop. Threads lent by someone else keep theirs.
        bool ownWorkers = false;
        std::optional<AppIconDiskCache> disk{};
        std::size_t memoryCount = 64;
    };
    using Completion = std::function<void(std::optional<std::string>)>;

    // What the encodings cost so far; any thread.
    struct Statistics {
        std::size_t ladderRuns = 0;
        std::size_t diskHits = 0;
        std::size_t memoryHits = 0;
        double workerSeconds = 0;  // reading, ladder and disk, summed over the workers
    };

    // The worker count for a pool of its own: half the processors this process may run on, at
    // least one, at most four.
    static std::size_t defaultWorkerCount();
    // The processors this process may run on (its affinity, which a container or `taskset` may
    // narrow), at least one.
    static std::size_t usableProcessors();
    // The niceness the encoder's own workers run at, at least.
    static constexpr int ownWorkerNiceness = 10;

    explicit AppIconEncoder(Options options);
    ~AppIconEncoder();
    AppIconEncoder(const AppIconEncoder&) = delete;
    AppIconEncoder& operator=(const AppIconEncoder&) = delete;

    void encode(const std::filesystem::path& iconFile, Completion completion);
    bool parallel() const { return parallel_; }
    Statistics statistics() const;

private:
    struct Shared;

    base::MainLoop& loop_;
    std::shared_ptr<base::BackgroundQueue> workers_;
    bool parallel_;
    std::shared_ptr<Shared> shared_;
    std::map<std::string, std::vector<Completion>> waiting_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
