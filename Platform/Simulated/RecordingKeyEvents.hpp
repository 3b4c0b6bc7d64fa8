#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "Platform/KeyEvents.hpp"

namespace platform {

// Records what would have been pressed or typed; a test decides whether posting works.
class RecordingKeyEvents final : public KeyEventPosting {
public:
    using Event = std::variant<NamedKey, std::string>;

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
        std::lock_guard guard(lock_);
        if (!canPost_) return false;
        events_.push_back(std::string(character));
        return true;
    }

private:
    mutable std::mutex lock_;
    bool canPost_ = true;
    std::vector<Event> events_;
};

}  // namespace platform
