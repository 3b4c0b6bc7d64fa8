#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/LockScreen.hpp"

namespace platform {

// A console session a test scripts; records every post. `lockAfterPosts` lets a test unlock the
// screen in the middle of typing.
class SimulatedLockScreen final : public LockScreen {
public:
    struct Post {
        enum class Kind { key, text, pointer } kind;
        LockScreenKey key = LockScreenKey::escape;
        bool withShift = false;
        std::u16string text{};
        ScreenPoint point{};
        double deltaX = 0;
    };

    std::optional<bool> isScreenLocked() override { return locked; }
    LockReading readLockNow() override {
        ++lockReads;
        if (liveLock) return liveLock();
        return {locked, screenSaverActive};
    }
    bool isDisplayAwake() override { return displayAwake; }
    bool canPostEvents() override { return mayPost; }
    std::optional<double> secondsSinceLastInput() override { return idleSeconds; }
    void declareUserActivity() override { ++userActivity; }
    bool lockSession() override {
        ++lockRequests;
        if (locksSession) locked = true;
        return locksSession;
    }
    bool tapKey(LockScreenKey key, bool withShift) override {
        record(Post{Post::Kind::key, key, withShift});
        return true;
    }
    bool typeChunk(std::u16string_view chunk) override {
        record(Post{Post::Kind::text, LockScreenKey::escape, false, std::u16string(chunk)});
        return true;
    }
    bool canType(std::u16string_view text) override {
        return text.find_first_of(untypeable) == std::u16string_view::npos;
    }
    std::optional<ScreenPoint> pointerLocation() override { return pointer; }
    std::optional<double> displayRightEdge(ScreenPoint) override { return rightEdge; }
    bool movePointer(ScreenPoint to, double deltaX) override {
        record(Post{Post::Kind::pointer, LockScreenKey::escape, false, {}, to, deltaX});
        return true;
    }
    base::Subscription observe(boost::asio::any_io_executor, Observer observer) override {
        observer_ = std::move(observer);
        return {};
    }

    // Delivers an event at once, as the system would report it.
    void emit(LockScreenEvent event) {
        if (observer_) observer_(event);
    }

    std::vector<Post> posts;
    std::optional<bool> locked = true;
    bool displayAwake = true;
    bool mayPost = true;
    bool locksSession = true;
    std::optional<double> idleSeconds = 10;
    std::optional<ScreenPoint> pointer = ScreenPoint{100, 100};
    std::optional<double> rightEdge = 1920;
    // Characters the keyboard's layout has no key for.
    std::u16string untypeable;
    int userActivity = 0;
    int lockRequests = 0;
    // After this many posts the screen reads unlocked; none keeps it as it is.
    std::optional<std::size_t> unlockAfterPosts;
    bool screenSaverActive = false;
    // What a fresh reading finds, when it differs from the last reading (`locked`): a test makes
    // the lock change behind the watcher's back.
    std::function<LockReading()> liveLock;
    int lockReads = 0;

private:
    void record(Post post) {
        posts.push_back(std::move(post));
        if (unlockAfterPosts && posts.size() >= *unlockAfterPosts) locked = false;
    }

    Observer observer_;
};

}  // namespace platform
