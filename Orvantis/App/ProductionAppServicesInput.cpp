// The services' desktop access: which road input takes in this session (the desktop portal's
// devices in a Wayland session, XTEST otherwise, never both), what the General page is told about
// it, and what "Authorize" does there.
#include "Orvantis/App/ProductionAppServices.hpp"

#include <span>

#include "Base/BackgroundQueue.hpp"
#include "Base/Log.hpp"
#include "Platform/Linux/LinuxPermissions.hpp"
#include "Platform/Linux/PortalKeyEventPoster.hpp"
#include "Platform/Linux/RemoteDesktopPermissions.hpp"
#include "Platform/Linux/RemoteDesktopPortal.hpp"

#include "Platform/Linux/XTestKeyEventPoster.hpp"

namespace orvanta {

namespace {

// Where the portal's restore token is kept between runs, so that a desktop with version 2 of the
// portal asks the user once rather than at every login.
constexpr std::string_view remoteDesktopTokenService = "org.velmark.orvanta.remote-desktop";
constexpr std::string_view remoteDesktopTokenAccount = "restore-token";

const base::Logger& inputServicesLog() {
    static const base::Logger instance("org.velmark.orvanta", "startup");
    return instance;
}

}  // namespace

std::unique_ptr<platform::RemoteDesktopDevices> ProductionAppServices::makeRemoteDesktop() {
    inputServicesLog().info("desktop session type: {}",
                            base::pub(platform::desktopSessionTypeName(sessionType_)));
    if (sessionType_ != platform::DesktopSessionType::wayland) return nullptr;
    const std::weak_ptr<int> alive = alive_;
    return std::make_unique<platform::RemoteDesktopPortal>(platform::RemoteDesktopPortal::Options{
        // The keychain lives on the main loop; the portal's thread waits there for the token.
        .restoreToken = [this, alive]() -> std::optional<std::string> {
            auto token = std::make_shared<std::optional<std::string>>();
            const bool read = base::askOnMainLoop(loop_, [this, alive, token] {
                if (alive.expired()) return false;
                if (auto stored = keychain()->read(remoteDesktopTokenService, remoteDesktopTokenAccount))
                    *token = std::string(stored->begin(), stored->end());
                return true;
            });
            return read ? *token : std::nullopt;
        },
        .keepRestoreToken =
            [this, alive](const std::string& token) {
                loop_.post([this, alive, token] {
                    if (alive.expired()) return;
                    const std::span bytes(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
                    auto chain = keychain();
                    if (chain->update(remoteDesktopTokenService, remoteDesktopTokenAccount, bytes) ==
                        platform::KeychainStatus::itemNotFound) {
                        chain->add(remoteDesktopTokenService, remoteDesktopTokenAccount, bytes);
                    }
                });
            },
        // The desktop is asked only while remote control is on.
        .mayAsk =
            [this, alive] {
                return base::askOnMainLoop(loop_, [this, alive] {
                    return !alive.expired() && configurationManager_ &&
                           configurationManager_->configuration.get().remoteControlEnabled;
                });
            },
    });
}

std::unique_ptr<platform::Permissions> ProductionAppServices::makePermissions() {
    if (remoteDesktop_) return std::make_unique<platform::RemoteDesktopPermissions>(*remoteDesktop_);
    return std::make_unique<platform::LinuxPermissions>();
}

platform::KeyboardLayoutSource ProductionAppServices::waylandLayout() {
    if (!waylandKeymap_) waylandKeymap_ = std::make_shared<platform::WaylandKeyboardKeymap>();
    return [keymap = waylandKeymap_] { return keymap->current(); };
}

std::unique_ptr<platform::KeyEventPosting> ProductionAppServices::makeKeys() {
    if (remoteDesktop_)
        return std::make_unique<platform::PortalKeyEventPoster>(*remoteDesktop_, waylandLayout());
    return std::make_unique<platform::XTestKeyEventPoster>();
}

std::unique_ptr<platform::SystemKeyPosting> ProductionAppServices::makeSystemKeys() {
    if (remoteDesktop_)
        return std::make_unique<platform::PortalKeyEventPoster>(*remoteDesktop_, waylandLayout());
    return std::make_unique<platform::XTestKeyEventPoster>();
}

void ProductionAppServices::probeDesktopAccess(std::function<void(platform::DesktopAccessReport)> answer) {
    desktopProbes_->submit(
        [access = desktopAccess_, devices = remoteDesktop_.get(), &loop = loop_, answer = std::move(answer)] {
            auto report = access->probe();
            // Xwayland's XTEST is no way in: the desktop's consent is.
            if (devices) {
                report.remoteInput = devices->consent();
                report.inputDisplay = report.remoteInput == platform::RemoteInputConsent::allowed;
            }
            loop.post([answer, report] { answer(report); });
        });
}

void ProductionAppServices::openAccessibilitySettings(std::function<void(bool)> answer) {
    if (remoteDesktop_) {
        // What a Wayland session lacks is the desktop's consent, and its own dialog asks for it.
        remoteDesktop_->askAgain();
        loop_.post([answer = std::move(answer)] { answer(true); });
        return;
    }
    desktopProbes_->submit([settings = accessibilitySettings_, &loop = loop_, answer = std::move(answer)] {
        const bool opened = settings->open();
        loop.post([answer, opened] { answer(opened); });
    });
}

}  // namespace orvanta
