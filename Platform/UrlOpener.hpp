#pragma once

#include <filesystem>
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
    virtual bool openFile(const std::filesystem::path& file) = 0;
};

}  // namespace platform
