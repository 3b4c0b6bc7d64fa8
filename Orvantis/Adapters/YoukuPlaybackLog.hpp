#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Orvantis/Adapters/YoukuPlayback.hpp"

namespace orvanta {

// The video player's own play log: the one file its process holds open for writing in its
// play-log folder, with lines such as
//   [2024-05-01 12:30:45:123]:tlog:[Ab/9=+12+0x1f][STATE_VIDEO_STARTED] ...
// Nothing here keeps state; every call blocks and belongs on the reader's worker thread.
class YoukuPlaybackLog {
public:
    // The log file as the player's process holds it: equal only when name, descriptor and file
    // all agree.
    struct OwnedLog {
        std::string path{};
        int descriptor = -1;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const OwnedLog&) const = default;
    };

    // The zone the player writes its line times in: the computer's own, or a fixed offset east of
    // UTC in seconds.
    struct TimeZone {
        std::optional<int> offsetSeconds{};
    };

    static constexpr std::uint64_t readLimit = 1048576;
    static constexpr std::size_t descriptorLimit = 4064;
    static constexpr double discoveryBudget = 0.25;

    // The newest state of exactly one player item from the last 1 MiB of the open log, when it
    // was written in the last three seconds. An error only when the folder's status, the open
    // or the read fails (the errno value); every other problem is no evidence.
    static std::expected<std::optional<YoukuPlaybackEvidence>, std::error_code> readEvidence(
        const std::filesystem::path& folder, std::int32_t processIdentifier, double launchedAt);

    // The one log the process holds open for writing in `folder`; none for none or for two.
    // `uptime` is the continuous clock the 0.25 s budget is counted on.
    static std::optional<OwnedLog> findOwnedLog(const std::filesystem::path& folder,
                                                std::int32_t processIdentifier,
                                                const std::function<double()>& uptime);
    static std::optional<OwnedLog> inspectDescriptor(std::int32_t processIdentifier, int descriptor,
                                                     const std::filesystem::path& folder);

    // "com.youku.mac yyyy-MM-dd--HH-mm-ss-SSS.log", a real date written with all its digits.
    static bool isLogFileName(std::string_view name);
    // A folder ".../Containers/优酷/PlayLog" or ".../Containers/com.youku.mac/PlayLog".
    static bool isPlayLogFolder(const std::filesystem::path& folder);
    // "Library/Containers/优酷/PlayLog" under the user's home folder.
    static std::filesystem::path defaultFolder();

    // `bytes` are the end of the file (the whole file when `fromStart`); times are wall-clock
    // seconds since 1970.
    static std::optional<YoukuPlaybackEvidence> parseEvidence(std::string_view bytes, bool fromStart,
                                                              double launchedAt, double modifiedAt,
                                                              double now, TimeZone zone);
    // A line time "yyyy-MM-dd HH:mm:ss:SSS" that names a real moment and is written exactly as
    // that moment is written back.
    static std::optional<double> lineTime(std::string_view text, TimeZone zone);
};

}  // namespace orvanta
