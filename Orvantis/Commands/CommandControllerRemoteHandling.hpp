/*
 * Two thin adapters let the remote service drive the command controller and the pointer controller
 * through interfaces, without depending on either class. Each call is passed straight on in the
 * same turn, with its authorization check or gesture owner unchanged, so the decisions stay with
 * the controllers. The adapters hold no state beyond a reference.
 */
#pragma once

#include "Orvantis/AppleTV/AppleTVRemoteCommandHandling.hpp"
#include "Orvantis/Commands/CommandController.hpp"
#include "Orvantis/Pointer/PointerController.hpp"

namespace orvanta {

// The command controller's TV-remote hooks behind the interface the remote service takes.
class CommandControllerRemoteHandling final : public AppleTVRemoteCommandHandling {
public:
    // Only a reference is kept, so the command controller must outlive this object.
    explicit CommandControllerRemoteHandling(CommandController& commands) : commands_(commands) {}

    void handleRemoteButton(RemoteButton button, const Authorization& isAuthorized) override {
        commands_.handleRemoteButton(button, isAuthorized);
    }
    void handleRemoteMediaAction(RemoteMediaAction action, const Authorization& isAuthorized) override {
        commands_.handleRemoteMediaAction(action, isAuthorized);
    }
    void readRemoteAudioState(std::function<void(double, bool)> completion) override {
        commands_.readRemoteAudioState(std::move(completion));
    }
    // Volume bypasses the command controller's own methods and goes to its system controller. An
    // empty `volume` or `muted` is passed on as empty, not replaced by a default.
    void setOutputVolume(std::optional<std::int64_t> volume, std::optional<bool> muted,
                         const Authorization& isAuthorized) override {
        commands_.systemController().setOutputVolume(volume, muted, isAuthorized);
    }
    void cancelSystemActions() override { commands_.appleTVSystemActions().cancelAll(); }

private:
    CommandController& commands_;
};

// The pointer controller's native gestures behind the interface the remote service takes.
class PointerControllerRemoteDriving final : public RemotePointerDriving {
public:
    // The pointer controller must likewise outlive this object.
    explicit PointerControllerRemoteDriving(PointerController& pointer) : pointer_(pointer) {}

    bool canDriveNativeGesture(const base::Uuid& owner) const override {
        return pointer_.canDriveNativeGesture(owner);
    }
    bool beginNativeGesture(const base::Uuid& owner) override { return pointer_.beginNativeGesture(owner); }
    void moveNativePointer(const base::Uuid& owner, double dx, double dy) override {
        pointer_.moveNativePointer(owner, dx, dy);
    }
    void endNativeGesture(const std::optional<base::Uuid>& owner) override {
        pointer_.endNativeGesture(owner);
    }
    // A click names no owner and goes directly to the event sink, so it neither begins nor ends a
    // gesture.
    void click() override { pointer_.eventSink().click(PointerButton::left, 1); }

private:
    PointerController& pointer_;
};

}  // namespace orvanta
