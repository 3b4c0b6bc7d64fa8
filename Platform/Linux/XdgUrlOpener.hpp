#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/UrlOpener.hpp"

namespace platform {

// Opens through xdg-open, started directly (never through a shell, so no text of the address is
// ever interpreted) and waited for: xdg-open returns once the handler has been started, and its
// exit status says whether one was found.
class XdgUrlOpener final : public UrlOpener {
public:
    explicit XdgUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}

    bool openUrl(std::string_view address) override;
    bool openFile(const std::filesystem::path& file) override;

private:
    bool run(const std::string& argument) const;

    std::string program_;
};

}  // namespace platform
