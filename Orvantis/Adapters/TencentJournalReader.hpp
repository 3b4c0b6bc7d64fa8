#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/TencentJournalSegment.hpp"
#include "Orvantis/Adapters/TencentMediaTarget.hpp"
#include "Orvantis/Adapters/TencentPlaybackJournal.hpp"

namespace orvanta {

// Keeps reading the player's logs for one instance: each call reads only what was written since
// the last one (at most 8 MiB), across the retired files of the launch into the open one, and
// answers the journal's evidence once it has read to the end of the file the player has open.
// Whenever a file is not what was recorded about it, it forgets everything and starts over from
// the launch's first file. Not thread-safe: one caller at a time, off the main loop.
class TencentJournalReader {
public:
    using Locator = std::function<std::optional<TencentJournalFile>(std::int32_t pid)>;

    static constexpr std::uint64_t maximumRead = 8388608;
    static constexpr std::size_t maximumCarry = 131072;

    TencentJournalReader(Locator locate, std::function<double()> now);

    std::optional<TencentPlaybackEvidence> evidence(const TencentMediaTarget& target);
    void reset();

    // The reading position, for tests.
    std::size_t segmentIndex() const { return segmentIndex_; }
    std::uint64_t offset() const { return offset_; }
    const std::vector<TencentJournalSegment>& segments() const { return segments_; }

private:
    enum class Step { next, answer, none, resetAndNone };
    Step readSegment(const TencentMediaTarget& target, const TencentJournalFile& open, std::uint64_t& budget);
    bool keepsPosition(const TencentMediaTarget& target,
                       const std::vector<TencentJournalSegment>& chain) const;

    Locator locate_;
    std::function<double()> now_;
    std::optional<TencentMediaTarget> target_;
    std::vector<TencentJournalSegment> segments_;
    std::size_t segmentIndex_ = 0;
    std::uint64_t offset_ = 0;
    TencentPlaybackJournal journal_;
    std::string carry_;
};

}  // namespace orvanta
