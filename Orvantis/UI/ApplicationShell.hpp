#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/Uuid.hpp"
#include "Orvantis/UI/PairingWindowSnapshot.hpp"
#include "Orvantis/UI/PreferencesWindowSnapshot.hpp"
#include "Orvantis/UI/StatusMenuSnapshot.hpp"

namespace orvanta {

// What the application shows on the desktop, as the main loop asks for it. The shell renders on
// the GUI thread; every answer it gives comes back on the main loop. Without a screen nothing is
// shown, and an alert answers at once with its last button.
class ApplicationShell {
public:
    struct Alert {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;  // the first is the action, and the default
        // The button that Escape presses; without one, the last.
        std::optional<std::size_t> cancelButton{};
        // The action destroys something: drawn as a warning, and Return presses cancel instead.
        bool destructive = false;
        // A report that something went well: shown with the information icon, not the warning.
        bool informational = false;
    };

    // What the user does in the pairing window; each runs on the main loop.
    struct PairingWindowIntents {
        std::function<void()> closed{};
        std::function<void()> regenerate{};
        std::function<void()> retry{};
        std::function<void(base::Uuid device)> requestRemoval{};
        std::function<void()> cancelRemoval{};
        std::function<void()> confirmRemoval{};
    };

    // A question for a secret (a password): the entry is never shown, and it goes only to
    // `answered`, never into a log.
    struct SecretRequest {
        std::string title;
        std::string message;
        std::string placeholder;
        std::string okButton;
        std::string cancelButton;
    };

    // What the user does with the status item; each runs on the main loop.
    struct StatusMenuIntents {
        std::function<void(StatusMenuAction)> chosen{};
        // Either mouse button opened the menu.
        std::function<void()> willOpen{};
    };

    virtual ~ApplicationShell() = default;

    // `answered` receives the index of the button that closed the alert.
    virtual void showAlert(Alert alert, std::function<void(std::size_t button)> answered) = 0;
    // Puts the item in the desktop's status area (where the desktop has one) with its menu.
    virtual void showStatusMenu(StatusMenuSnapshot snapshot, StatusMenuIntents intents) = 0;
    virtual void updateStatusMenu(StatusMenuSnapshot snapshot) = 0;
    // Shows the one pairing window with `snapshot`, or brings it to the front with it when it is
    // already open; a window that is gone (destroyed from outside) is made anew. Each show's
    // `intents` replace the ones before.
    virtual void showPairingWindow(PairingWindowSnapshot snapshot, PairingWindowIntents intents) = 0;
    // Redraws the pairing window; while it is closed the next show brings its own snapshot.
    virtual void updatePairingWindow(PairingWindowSnapshot snapshot) = 0;
    // Shows the one preferences window with `snapshot`, or brings it to the front with it. A new
    // window opens at `frame` when that lies on a screen, else centred. Each show's `intents`
    // replace the ones before.
    virtual void showPreferencesWindow(PreferencesWindowSnapshot snapshot,
                                       std::function<void(PreferencesIntent)> intents,
                                       std::optional<WindowFrame> frame) = 0;
    virtual void updatePreferencesWindow(PreferencesWindowSnapshot snapshot) = 0;
    // Asks for a secret; `answered` runs on the main loop with the entry, or none when the user
    // cancelled. Without a screen nothing can be asked: the answer is none.
    virtual void askForSecret(SecretRequest request,
                              std::function<void(std::optional<std::string>)> answered) {
        (void)request;
        if (answered) answered(std::nullopt);
    }
    // Ends the GUI's event loop; the process then winds down and exits with `exitCode`.
    virtual void quit(int exitCode) = 0;
};

}  // namespace orvanta
