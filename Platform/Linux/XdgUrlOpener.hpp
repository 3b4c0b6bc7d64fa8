#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/UrlOpener.hpp"

namespace platform {

// Hands an address or a file to the desktop and returns without waiting for the program that
// opens it: first the desktop portal's OpenURI, then `gio open`, then `xdg-open`. Each program is
// started directly (never through a shell, so no text of the address is interpreted), in a
// session of its own, and is never killed: a browser it starts must outlive the request. True
// means the desktop accepted the address. Blocks for a bounded time: call it off the main loop.
//
// The portal may answer only once the user has dealt with a chooser it shows ("Open With…", or
// that no application can open the address). openUrl counts a chooser still open at the answer
// time as taken; openUrlAwaitingChoice hands the rest of the wait to a thread of its own and
// answers with the user's choice, or a refusal when the portal leaves without one.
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
    // Stops waiting for the choosers still open; their answers are dropped.
    ~XdgUrlOpener() override;
    XdgUrlOpener(const XdgUrlOpener&) = delete;
    XdgUrlOpener& operator=(const XdgUrlOpener&) = delete;

    bool openUrl(std::string_view address) override;
    void openUrlAwaitingChoice(std::string address, std::function<void(bool accepted)> answered) override;
    bool openFile(const std::filesystem::path& file) override;

private:
    enum class PortalAnswer { unreachable, accepted, refused, awaitingChoice };
    using LateAnswer = std::function<void(bool accepted)>;
    // A request the portal took: its connection and what has been heard on it.
    struct PortalRequest;

    // None when the answer was left to a chooser's wait, which gives it to `lateAnswer`.
    std::optional<bool> open(const std::string& uri, const std::string& argument, LateAnswer* lateAnswer);
    PortalAnswer askPortal(const std::string& uri, LateAnswer* lateAnswer);
    bool runXdgOpen(const std::string& argument) const;
    // Waits on a thread of its own for the user's choice on `request`.
    void awaitChoice(std::unique_ptr<PortalRequest> request, std::string scheme, LateAnswer answered);

    struct ChoiceWait {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    Options options_;
    std::mutex choicesMutex_;
    // Readable once the opener is going; made with the first wait.
    int stopFd_ = -1;
    std::vector<ChoiceWait> choiceWaits_;
};

}  // namespace platform
