#include "Orvantis/UI/PairingViewModel.hpp"

#include <algorithm>
#include <cstdio>

namespace orvanta {

namespace {

using Kind = PairingBootstrapSessionState::Kind;

std::string statusTitle(const PairingBootstrapSessionState& session) {
    switch (session.kind) {
        case Kind::idle: return "No pairing code is open.";
        case Kind::preparing: return "Preparing the pairing code…";
        case Kind::ready: return "Scan this code with Quillon on your phone.";
        case Kind::provisioning: return "Finish pairing on your phone…";
        case Kind::completed: return "Paired. You can close this window.";
        case Kind::expired: return "The code has expired. Choose Pair a Phone… for a new one.";
        case Kind::failed:
            if (session.reason.empty()) return "The pairing service is not running.";
            return "Pairing could not start (" + session.reason + "). Choose Pair a Phone… to try again.";
    }
    return {};
}

}  // namespace

PairingViewModel::PairingViewModel(base::MainLoop& loop, PairingBootstrapSessionCoordinator* coordinator)
    : coordinator_(coordinator) {
    update();
    if (!coordinator_) return;
    // Each delivery re-reads all three values, so the snapshot never mixes an old code with a new
    // state; a delivery that changes nothing is dropped by the comparison in `update`.
    const auto changed = [this](const auto&) { update(); };
    cancellables_.push_back(coordinator_->state.subscribe(loop.executor(), changed));
    cancellables_.push_back(coordinator_->qrCodeImageData.subscribe(loop.executor(), changed));
    cancellables_.push_back(coordinator_->remainingSeconds.subscribe(loop.executor(), changed));
}

void PairingViewModel::refresh() {
    if (coordinator_) coordinator_->ensureSession();
    update();
}

PairingWindowSnapshot PairingViewModel::makeSnapshot(const PairingBootstrapSessionState& session,
                                                     std::optional<base::Bytes> qrCodePNG,
                                                     int remainingSeconds) {
    return PairingWindowSnapshot{
        .session = session,
        .qrCodePNG = std::move(qrCodePNG),
        .remainingSeconds = remainingSeconds,
        .statusTitle = statusTitle(session),
        .countdownText = remainingSeconds > 0 ? "Expires in " + formatCountdown(remainingSeconds) : "",
    };
}

std::string PairingViewModel::formatCountdown(int seconds) {
    seconds = std::max(seconds, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

void PairingViewModel::update() {
    auto next = coordinator_ ? makeSnapshot(coordinator_->state.get(), coordinator_->qrCodeImageData.get(),
                                            coordinator_->remainingSeconds.get())
                             : makeSnapshot(PairingBootstrapSessionState::failed(""), std::nullopt, 0);
    if (next == snapshot_) return;
    snapshot_ = std::move(next);
    if (onChange) onChange(snapshot_);
}

}  // namespace orvanta
