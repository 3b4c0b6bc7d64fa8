#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {

// The identity of one player-log file: the same file only when path, inode and device agree.
struct TencentJournalFile {
    std::string path{};
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    bool operator==(const TencentJournalFile&) const = default;
};

// The user extended attribute the player sets on a log file it has retired (value 0x01).
inline constexpr const char* tencentRetiredAttribute = "user.lumberjack.log.archived";

// One log file as discovery saw it. Times are wall-clock seconds since 1970.
struct TencentJournalSegment {
    TencentJournalFile file{};
    std::uint64_t size = 0;
    double createdAt = 0;
    double modifiedAt = 0;
    double firstEvent = 0;
    double lastEvent = 0;
    bool isArchived = false;

    static constexpr std::uint64_t edgeBytes = 131072;
    static constexpr std::uint64_t smallestRetired = 5242880;
    static constexpr std::uint64_t largestRetired = 5373952;

    // Examines one file: a regular file of this user, still the file named, whose first line and
    // some line near its end carry times. None otherwise, and where the file system keeps no user
    // extended attributes (retired files could not be told apart).
    static std::optional<TencentJournalSegment> load(const TencentJournalFile& file);
    // The files the player wrote since `launchedAt`, earliest first, ending with the one it has
    // open now: retired files of the right size with the attribute, then the open one. None when
    // any file of the launch does not look exactly as expected.
    static std::optional<std::vector<TencentJournalSegment>> chain(const TencentJournalFile& open,
                                                                   double launchedAt);
};

// Whether the descriptor's file carries the retired mark; none when its file system refuses user
// extended attributes altogether.
std::optional<bool> tencentRetiredMark(int fd);

// The one "play *.log" file in `logFolder` that the process holds open; none when there is not
// exactly one.
std::optional<TencentJournalFile> locateOpenPlayLog(std::int32_t pid, const std::filesystem::path& logFolder);

// The folder the player writes its logs to when the settings name none.
std::filesystem::path defaultTencentLogFolder();

}  // namespace orvanta
