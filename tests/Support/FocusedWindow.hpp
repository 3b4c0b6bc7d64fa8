#pragma once

#include <optional>
#include <string>

struct _XDisplay;

namespace testsupport {

// A window of a test's own in an X session, mapped by the window manager and given the keyboard
// focus, that reads back the keys pressed in it. X errors are the caller's to keep from ending
// the process (connect a key poster first).
class FocusedWindow {
public:
    explicit FocusedWindow(const std::string& display);
    ~FocusedWindow();
    FocusedWindow(const FocusedWindow&) = delete;
    FocusedWindow& operator=(const FocusedWindow&) = delete;

    explicit operator bool() const { return display_ != nullptr; }
    // The keysym of the next key press, as the keyboard mapping of that moment gives it; none
    // when no key arrives within `milliseconds`.
    std::optional<unsigned long> nextKeyPress(int milliseconds);

    struct KeyEvent {
        unsigned long keysym = 0;
        bool pressed = false;  // false: released
        bool operator==(const KeyEvent&) const = default;
    };
    // The next key press or release, or none within `milliseconds`.
    std::optional<KeyEvent> nextKeyEvent(int milliseconds);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace testsupport
