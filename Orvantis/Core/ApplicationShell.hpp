#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvanta {

// What the application shows on the desktop, as the main loop asks for it. The shell renders on
// the GUI thread; every answer it gives comes back on the main loop. Without a screen nothing is
// shown, and an alert answers at once with its last button.
class ApplicationShell {
public:
    struct Alert {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;  // the first is the default
    };

    struct StatusItem {
        std::string toolTip;
        std::string quitTitle;
        std::function<void()> activated;      // the item itself was clicked
        std::function<void()> quitRequested;  // the user chose to quit
    };

    virtual ~ApplicationShell() = default;

    // `answered` receives the index of the button that closed the alert.
    virtual void showAlert(Alert alert, std::function<void(std::size_t button)> answered) = 0;
    virtual void showStatusItem(StatusItem item) = 0;
    // Ends the GUI's event loop; the process then winds down and exits with `exitCode`.
    virtual void quit(int exitCode) = 0;
};

}  // namespace orvanta
