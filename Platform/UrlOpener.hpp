#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Hands an address (web page, mail draft) or a file to the desktop's default handler. Returns
// once the desktop has taken it, without waiting for the program that shows it; may block for a
// few seconds, so call it off the main loop.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when the desktop accepted the address.
    virtual bool openUrl(std::string_view address) = 0;
    // The same for a link whose outcome the user is shown (a fallback when nothing took it):
    // where the desktop asks the user which program should take the address, `answered` waits
    // for that choice, and a choice cancelled is a refusal. Returns within the time openUrl may
    // take; `answered` runs once, before returning or later on another thread, and never once the
    // opener is gone.
    virtual void openUrlAwaitingChoice(std::string address, std::function<void(bool accepted)> answered) {
        answered(openUrl(address));
    }
    virtual bool openFile(const std::filesystem::path& file) = 0;
};

}  // namespace platform
