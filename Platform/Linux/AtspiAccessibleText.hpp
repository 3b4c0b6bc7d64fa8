#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "Platform/AccessibleText.hpp"

namespace platform {

// The desktop's accessibility service over AT-SPI2 (libatspi). Every call is a bounded D-Bus
// question to the owning application (the time-out given here), made on the caller's thread;
// AT-SPI counts characters in code points, and this type converts them to UTF-16 units.
// Without an accessibility bus there is no frontmost application, so nothing can be captured.
class AtspiAccessibleText final : public AccessibilityText {
public:
    // libatspi keeps one bus connection and one object cache for the whole process and is not
    // safe to use from two threads at once, so every use of it, from whichever thread, holds a
    // turn (turns nest). The library's own GLib context is private to it, so no toolkit loop
    // dispatches its messages behind a turn's back: the outermost turn delivers what arrived.
    class LibraryTurn {
    public:
        LibraryTurn();
        ~LibraryTurn();
        LibraryTurn(const LibraryTurn&) = delete;
        LibraryTurn& operator=(const LibraryTurn&) = delete;
    };

    // Where a session may name its accessibility bus.
    static constexpr const char* busVariable = "AT_SPI_BUS_ADDRESS";

    // Takes the session's accessibility bus variable out of the process's environment, so that the
    // GUI toolkit and this library both find the bus through the session's bus launcher. Called in
    // `main` before any thread starts: the environment is never changed while another thread may
    // read it.
    static void settleProcessEnvironment();

    // `busAddress`: the accessibility bus; none asks the user's session for it. The library
    // connects once per process, so only the first instance's address counts; a given address is
    // put in the environment, where the library reads it, so the first instance that is given
    // one is made before other threads start. `sessionBus` is
    // where the desktop says whether accessibility is on, `display` the X display whose keyboard
    // grabs show secure entry; none takes the session's own.
    explicit AtspiAccessibleText(std::optional<std::string> busAddress = std::nullopt,
                                 double timeoutSeconds = 0.25,
                                 std::optional<std::string> sessionBus = std::nullopt,
                                 std::optional<std::string> display = std::nullopt);
    ~AtspiAccessibleText() override;
    AtspiAccessibleText(const AtspiAccessibleText&) = delete;
    AtspiAccessibleText& operator=(const AtspiAccessibleText&) = delete;

    bool isAvailable() const { return available_; }

    // The accessibility bus answers and the desktop has accessibility turned on
    // (org.a11y.Status IsEnabled); otherwise the user has something to switch on.
    bool isTrusted() override;
    // Sets the session's switch (org.a11y.Status IsEnabled).
    bool turnOn() override;
    // Another program holds the keyboard grab, as a password prompt or a locker does. Asked
    // without taking the grab: nothing about the focused window changes.
    bool isSecureInputEnabled() override;
    std::optional<int> frontmostProcessID() override;
    int ownProcessID() override;
    std::shared_ptr<AccessibleElement> applicationElement(int processID) override;
    std::shared_ptr<AccessibleElement> systemWideElement() override;

private:
    struct Probes;

    bool available_ = false;
    std::optional<std::string> sessionBus_;
    std::optional<std::string> display_;
    std::mutex probeLock_;
    std::unique_ptr<Probes> probes_;
};

}  // namespace platform
