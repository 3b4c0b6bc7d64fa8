#pragma once

#include <memory>
#include <string_view>

#include "Orvantis/Core/PlaybackLogAccessResetter.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The user's grant to read the video player's own play log. Reading the log is not built yet;
// the stored grant and switch can already be reset.
class YoukuPlaybackAccess final : public PlaybackLogAccessResetter {
public:
    static constexpr std::string_view enabledKey = "media.youku.playbackLogEnabled";
    static constexpr std::string_view bookmarkKey = "media.youku.playbackLogBookmark";

    explicit YoukuPlaybackAccess(std::shared_ptr<platform::UserDefaults> defaults)
        : defaults_(std::move(defaults)) {}

    void resetAccess(bool enabled) override {
        isEnabled_ = enabled;
        defaults_->remove(bookmarkKey);
        defaults_->set(enabledKey, enabled);
    }
    bool isEnabled() const { return isEnabled_; }

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
    bool isEnabled_ = true;
};

}  // namespace orvanta
