#include "Orvantis/UI/PairingWindowController.hpp"

#include <algorithm>

namespace orvanta {

PairingWindowController::PairingWindowController(base::MainLoop& loop, ApplicationShell& shell,
                                                 PairingHub hub, PairingTexts texts,
                                                 std::function<PairingDate()> now)
    : shell_(shell), viewModel_(loop, std::move(hub), std::move(texts), std::move(now)) {
    viewModel_.onChange = [this] { redraw(); };
}

PairingWindowController::PairingWindowController(base::MainLoop& loop, ApplicationShell& shell,
                                                 PairingCodeSession* coordinator)
    : PairingWindowController(loop, shell, PairingHub{nullptr, nullptr, nullptr, nullptr, coordinator, {}}) {}

void PairingWindowController::redraw() {
    // A closed window is not redrawn; the next show brings the snapshot of that moment.
    if (!isOpen_) return;
    auto next = snapshot();
    if (drawn_ == next) return;
    drawn_ = next;
    shell_.updatePairingWindow(std::move(next));
}

ApplicationShell::PairingWindowIntents PairingWindowController::intents(std::uint64_t show) {
    const std::weak_ptr<Lifetime> weak = lifetime_;
    // Only what the user does in the window the latest show put up counts: a close made as the
    // window was being shown again is news from an older show.
    const auto current = [weak, this, show] { return !weak.expired() && show == shows_; };
    return {
        .closed =
            [=, this] {
                if (current()) windowWillClose();
            },
        .regenerate =
            [=, this] {
                if (current()) regenerate();
            },
        .retry =
            [=, this] {
                if (current()) retry();
            },
        .requestRemoval =
            [=, this](base::Uuid device) {
                if (current()) requestRemoval(device);
            },
        .cancelRemoval =
            [=, this] {
                if (current()) cancelRemoval();
            },
        .confirmRemoval =
            [=, this] {
                if (current()) confirmRemoval();
            },
    };
}

void PairingWindowController::showWindow() {
    viewModel_.refresh();
    isOpen_ = true;
    drawn_ = snapshot();
    shell_.showPairingWindow(*drawn_, intents(++shows_));
}

void PairingWindowController::windowWillClose() {
    if (!isOpen_) return;
    isOpen_ = false;
    // Closing the window dismisses its confirmation too.
    devicePendingRemoval_.reset();
    if (auto* coordinator = viewModel_.hub().coordinator) coordinator->resetSessionToIdle();
}

void PairingWindowController::startNewSession() {
    auto* coordinator = viewModel_.hub().coordinator;
    if (!coordinator) {
        // Nothing can start; the window keeps saying the service is stopped.
        viewModel_.refresh();
        return;
    }
    coordinator->resetSessionToIdle();
    coordinator->startSession();
}

void PairingWindowController::regenerate() {
    viewModel_.clearCode();
    startNewSession();
}

void PairingWindowController::retry() {
    startNewSession();
}

void PairingWindowController::requestRemoval(const base::Uuid& device) {
    const auto& devices = viewModel_.pairedDevices();
    const auto found = std::ranges::find(devices, device, &PairedDevice::id);
    if (found == devices.end()) return;
    devicePendingRemoval_ = *found;
    redraw();
}

void PairingWindowController::cancelRemoval() {
    devicePendingRemoval_.reset();
    redraw();
}

void PairingWindowController::confirmRemoval() {
    auto device = std::exchange(devicePendingRemoval_, std::nullopt);
    // The row goes when the trust store publishes the shorter list, not here.
    if (device && viewModel_.hub().removePairedDevice) viewModel_.hub().removePairedDevice(*device);
    redraw();
}

void PairingWindowController::languageChanged(PairingTexts texts) {
    viewModel_.languageChanged(std::move(texts));
}

}  // namespace orvanta
