#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Hands an address or a file to the desktop's default handler.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // True when a handler took the address.
    virtual bool openUrl(std::string_view address) = 0;
    virtual bool openFile(const std::filesystem::path& file) = 0;
};

}  // namespace platform
