#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/KeyEvents.hpp"
#include "Platform/MediaKeyEvents.hpp"

namespace platform {

// Records what would have been pressed or typed, and the special keys' phases; a test decides
// whether posting works.
class RecordingKeyEvents final : public KeyEventPosting, public SystemKeyPosting {
public:
    using Event = std::variant<NamedKey, std::string>;
    using SystemEvent = std::pair<SystemKey, SystemKeyPhase>;

    void setCanPost(bool can) {
        std::lock_guard guard(lock_);
        canPost_ = can;
    }
    // Called after each recorded press, e.g. to move a scripted volume as the desktop would.
    std::function<void(NamedKey)> onPress;

    std::vector<Event> events() const {
        std::lock_guard guard(lock_);
        return events_;
    }

    std::vector<SystemEvent> systemEvents() const {
        std::lock_guard guard(lock_);
        return systemEvents_;
    }

    bool canPostEvents() override {
        std::lock_guard guard(lock_);
        return canPost_;
    }
    bool press(NamedKey key) override {
        {
            std::lock_guard guard(lock_);
            if (!canPost_) return false;
            events_.push_back(key);
        }
        if (onPress) onPress(key);
        return true;
    }
    bool type(std::string_view character) override {
        return record([&] { events_.push_back(std::string(character)); });
    }
    bool post(SystemKey key, SystemKeyPhase phase) override {
        return record([&] { systemEvents_.emplace_back(key, phase); });
    }

private:
    template <typename Record>
    bool record(Record&& add) {
        std::lock_guard guard(lock_);
        if (!canPost_) return false;
        add();
        return true;
    }

    mutable std::mutex lock_;
    bool canPost_ = true;
    std::vector<Event> events_;
    std::vector<SystemEvent> systemEvents_;
};

}  // namespace platform
