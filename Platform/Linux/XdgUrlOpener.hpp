#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/UrlOpener.hpp"

namespace platform {

// Hands an address or a file to the desktop and returns without waiting for the program that
// opens it: first the desktop portal's OpenURI, then `gio open`, then `xdg-open`. Each program is
// started directly (never through a shell, so no text of the address is interpreted), in a
// session of its own, and is never killed: a browser it starts must outlive the request. True
// means the desktop accepted the address. Blocks for a bounded time: call it off the main loop.
class XdgUrlOpener final : public UrlOpener {
public:
    struct Options {
        // The session bus that may carry the portal: none asks for the user's own; an empty text
        // skips the portal.
        std::optional<std::string> portalBus{};
        // Empty skips that step.
        std::string gio = "gio";
        std::string xdgOpen = "xdg-open";
        // "NAME=value" entries set for the programs started here, over the inherited environment.
        std::vector<std::string> environment{};
        // How long the portal and gio may take to say whether they accepted the address; one
        // still busy after that long has it and counts as having accepted it.
        double answerSeconds = 5.0;
        // xdg-open waits for a handler it had to start itself; still running after this long,
        // it has started one, which counts as accepted.
        double handOffSeconds = 2.0;
    };

    XdgUrlOpener() : XdgUrlOpener(Options{}) {}
    explicit XdgUrlOpener(Options options) : options_(std::move(options)) {}

    bool openUrl(std::string_view address) override;
    bool openFile(const std::filesystem::path& file) override;

private:
    enum class PortalAnswer { unreachable, accepted, refused };

    bool open(const std::string& uri, const std::string& argument) const;
    PortalAnswer askPortal(const std::string& uri) const;
    bool runXdgOpen(const std::string& argument) const;

    Options options_;
};

}  // namespace platform
