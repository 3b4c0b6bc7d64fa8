// The settings file of a defaults domain as the store finds it on disk: read at start, then read
// through the typed getters the application uses.

#include <cstdint>
#include <span>

#include "FuzzScratch.hpp"
#include "Platform/UserDefaults.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzzing::FuzzScratch::fresh("defaults");
    fuzzing::FuzzScratch::write(folder / "org.velmark.Orvanta.json",
                                std::span<const std::uint8_t>(data, size));
    const auto defaults = platform::UserDefaults::file(folder);
    for (const char* key : {"remoteControlEnabled", "appleTVRemote.enabled", "pointer.displayFrameRate",
                            "AppleLanguages", "pairedDevices"}) {
        (void)defaults->object(key);
        (void)defaults->string(key);
        (void)defaults->boolean(key);
        (void)defaults->number(key);
    }
    (void)defaults->wasFoundUnreadable("org.velmark.Orvanta");
    return 0;
}
