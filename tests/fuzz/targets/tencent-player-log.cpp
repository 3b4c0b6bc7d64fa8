// The video player's own log as its reader meets it: a file name and a path read from the
// process's descriptors (repaired into UTF-8), and the log text arriving in reads that end
// anywhere; each run of complete lines that is valid UTF-8 goes to the journal, as the reader
// hands it over. Repaired text must always be valid UTF-8.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Base/Utf8.hpp"
#include "Orvantis/Adapters/RepairingUtf8.hpp"
#include "Orvantis/Adapters/TencentLogTime.hpp"
#include "Orvantis/Adapters/TencentPlaybackJournal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets how long each read is (a whole file in one read when it is zero).
    const std::size_t readLength = data[0] == 0 ? size : data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    if (!base::isValidUtf8(orvanta::decodeUTF8Repairing(text))) std::abort();
    (void)orvanta::tencentLogTime::fileNameDate(text.substr(0, 64));
    (void)orvanta::TencentPlaybackJournal::episodeID(text.substr(0, 4096));

    // Launched at the epoch and read far in the future, so that every dated line counts.
    orvanta::TencentPlaybackJournal journal;
    std::string carry;
    for (std::size_t offset = 0; offset < text.size(); offset += readLength) {
        carry += text.substr(offset, readLength);
        const auto feed = carry.rfind('\n');
        if (feed == std::string::npos) continue;
        const std::string_view complete(carry.data(), feed + 1);
        if (!base::isValidUtf8(complete)) break;
        journal.consume(complete, 0.0, 4.0e9);
        (void)journal.evidence();
        carry.erase(0, feed + 1);
    }
    return 0;
}
