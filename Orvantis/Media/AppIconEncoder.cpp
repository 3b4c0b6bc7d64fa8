#include "Orvantis/Media/AppIconEncoder.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "Orvantis/Media/MediaImageEncoding.hpp"

namespace orvanta {
namespace {

constexpr std::uintmax_t largestIconFile = 8'000'000;
// One icon's ladder encodes at most this many rungs at once.
constexpr std::size_t mostRungsAtOnce = 4;

std::optional<base::Bytes> readWholeIconFile(const std::filesystem::path& file, std::uintmax_t size) {
    if (size > largestIconFile) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    base::Bytes bytes(size);
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

// Once per thread: the threads the ladder starts for its rungs inherit the niceness, and so do
// the encoder library's own. A thread already nicer than that keeps its niceness.
void yieldToTheMainLoop() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && niceness >= AppIconEncoder::ownWorkerNiceness) return;
    // Refused only by a sandbox's rules; the icon is then encoded at the priority there is.
    ::setpriority(PRIO_PROCESS, thread, AppIconEncoder::ownWorkerNiceness);
}

}  // namespace

struct AppIconEncoder::Shared {
    std::optional<AppIconDiskCache> disk;
    std::size_t memoryCount = 0;
    bool ownWorkers = false;
    std::size_t processors = 1;

    std::mutex mutex;
    struct Remembered {
        AppIconDiskCache::Entry entry;
        std::uint64_t access = 0;
    };
    std::map<AppIconDiskCache::Key, Remembered> memory;
    std::uint64_t access = 0;
    Statistics statistics;
    std::atomic<std::size_t> laddersRunning{0};

    // The processors shared among the ladders under way: a lone icon's rungs run side by side,
    // while a full pool of workers encodes nearly one rung per icon at a time.
    std::size_t rungsAtOnce(std::size_t ladders) const {
        return std::clamp<std::size_t>(processors / std::max<std::size_t>(1, ladders), 1, mostRungsAtOnce);
    }

    std::optional<AppIconDiskCache::Entry> remembered(const AppIconDiskCache::Key& key) {
        std::lock_guard lock(mutex);
        const auto found = memory.find(key);
        if (found == memory.end()) return std::nullopt;
        found->second.access = ++access;
        ++statistics.memoryHits;
        return found->second.entry;
    }

    void remember(const AppIconDiskCache::Key& key, const AppIconDiskCache::Entry& entry) {
        std::lock_guard lock(mutex);
        // An edited file leaves no stale version behind.
        std::erase_if(memory, [&](const auto& item) { return item.first.path == key.path; });
        while (!memory.empty() && memory.size() >= memoryCount) {
            memory.erase(
                std::ranges::min_element(memory, {}, [](const auto& item) { return item.second.access; }));
        }
        memory[key] = Remembered{entry, ++access};
    }

    // The worker's part: the file's key, then memory, disk and the ladder in turn.
    std::optional<std::string> iconFor(const std::filesystem::path& file) {
        const auto key = AppIconDiskCache::keyOf(file);
        if (!key) return std::nullopt;
        if (auto entry = remembered(*key)) return entry->icon;
        const auto started = std::chrono::steady_clock::now();
        auto entry = disk ? disk->find(*key) : std::nullopt;
        bool fromDisk = entry.has_value();
        if (!entry) {
            const auto bytes = readWholeIconFile(file, key->size);
            // An unreadable file is not remembered: it may be readable on the next request.
            if (!bytes) return std::nullopt;
            const auto ladders = ++laddersRunning;
            entry = AppIconDiskCache::Entry{encodeAppIcon(*bytes, rungsAtOnce(ladders))};
            --laddersRunning;
            if (disk) disk->store(*key, *entry);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        {
            std::lock_guard lock(mutex);
            statistics.workerSeconds += seconds;
            if (fromDisk) {
                ++statistics.diskHits;
            } else {
                ++statistics.ladderRuns;
            }
        }
        remember(*key, *entry);
        return entry->icon;
    }
};

std::size_t AppIconEncoder::usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t AppIconEncoder::defaultWorkerCount() {
    return std::clamp<std::size_t>(usableProcessors() / 2, 1, 4);
}

AppIconEncoder::AppIconEncoder(Options options)
    : loop_(options.loop),
      workers_(std::move(options.workers)),
      parallel_(options.parallel),
      shared_(std::make_shared<Shared>()) {
    shared_->disk = std::move(options.disk);
    shared_->memoryCount = std::max<std::size_t>(1, options.memoryCount);
    shared_->ownWorkers = options.ownWorkers;
    shared_->processors = usableProcessors();
}

AppIconEncoder::~AppIconEncoder() {
    // Work still on the workers finds the encoder gone and answers nobody.
    alive_.reset();
}

void AppIconEncoder::encode(const std::filesystem::path& iconFile, Completion completion) {
    const auto path = iconFile.lexically_normal().string();
    auto& waiting = waiting_[path];
    waiting.push_back(std::move(completion));
    if (waiting.size() > 1) return;
    std::weak_ptr<bool> alive = alive_;
    workers_->submit([this, alive, shared = shared_, path, &loop = loop_] {
        if (shared->ownWorkers) yieldToTheMainLoop();
        auto icon = shared->iconFor(path);
        loop.post([this, alive, path, icon = std::move(icon)] {
            if (alive.expired()) return;
            const auto found = waiting_.find(path);
            if (found == waiting_.end()) return;
            auto completions = std::move(found->second);
            waiting_.erase(found);
            for (auto& done : completions) done(icon);
        });
    });
}

AppIconEncoder::Statistics AppIconEncoder::statistics() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->statistics;
}

}  // namespace orvanta
