#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Base/Published.hpp"
#include "Orvantis/Core/PlaybackLogAccessResetter.hpp"

namespace orvanta {

// The play-log grant as the settings row shows and changes it: its state, the folder dialog and
// turning reading on or off (`resetAccess`).
class YoukuAccessSettings : public PlaybackLogAccessResetter {
public:
    virtual bool isEnabled() const = 0;
    virtual bool hasSelection() const = 0;
    virtual bool isChoosing() const = 0;
    virtual const std::optional<std::string>& errorKey() const = 0;
    // The row's state as an interface text key.
    virtual std::string_view stateKey() const = 0;
    // The folder the play log is read from: the chosen one, else the default; none while off.
    virtual std::optional<std::filesystem::path> readFolder() const = 0;
    // Called before any of the values above changes.
    [[nodiscard]] virtual base::Subscription observeChanges(std::function<void()> observer) = 0;
    // Shows the folder dialog, once at a time.
    virtual void chooseFolder() = 0;
};

}  // namespace orvanta
