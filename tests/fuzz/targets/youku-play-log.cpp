// The video player's play log as its reader meets it: the end of the file (or all of it), with
// lines dated around one fixed moment so that the fuzzer's lines fall inside the reader's
// three-second window, in the player's fixed zone or the computer's own. The file and folder
// names the reader inspects are checked from the same bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte: whether the bytes are the whole file, and which zone the lines are in.
    const bool fromStart = (data[0] & 1) != 0;
    const orvanta::YoukuPlaybackLog::TimeZone zone = (data[0] & 2) != 0
                                                         ? orvanta::YoukuPlaybackLog::TimeZone{}
                                                         : orvanta::YoukuPlaybackLog::TimeZone{8 * 3600};
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // 2024-05-01 12:30:45 in the player's zone, where the seeds' lines are dated.
    constexpr double moment = 1714537845.0;
    const auto evidence = orvanta::YoukuPlaybackLog::parseEvidence(text, fromStart, moment - 60.0,
                                                                   moment + 1.0, moment + 1.5, zone);
    if (evidence && evidence->state != orvanta::MediaPlaybackState::playing &&
        evidence->state != orvanta::MediaPlaybackState::paused)
        std::abort();

    (void)orvanta::YoukuPlaybackLog::lineTime(text.substr(0, 64), zone);
    (void)orvanta::YoukuPlaybackLog::isLogFileName(text.substr(0, 256));
    (void)orvanta::YoukuPlaybackLog::isPlayLogFolder(std::string(text.substr(0, 256)));
    return 0;
}
