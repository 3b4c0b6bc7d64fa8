#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AccessibilityError.hpp"

namespace platform {

// One object in another application's accessibility tree. The application object of a process
// is named by the process alone; the tree finds it when it is first used.
struct AccessibleObject {
    std::string bus{};
    std::string path{};

    static AccessibleObject ofApplication(std::int32_t processIdentifier) {
        return {"", "pid:" + std::to_string(processIdentifier)};
    }
    bool operator==(const AccessibleObject&) const = default;
};

struct AccessibleFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const AccessibleFrame&) const = default;
};

// What one read of an object gives, each value only when the object has it. Roles use the names
// the adapters match on: "AXWindow", "AXWebArea", "AXGroup", "AXButton", "AXImage",
// "AXStaticText", "AXTextField", "AXTextArea", "AXComboBox", "AXSearchField", "AXLink",
// "AXList", "AXHeading", "AXScrollArea", "AXSheet"; the subrole "AXDialog" marks dialogs.
struct AccessibleRecord {
    std::optional<std::string> role{};
    std::optional<std::string> subrole{};
    // The element's classes, one entry per word of its class attribute.
    std::optional<std::vector<std::string>> classList{};
    // The element's id attribute, when it has one.
    std::optional<std::string> domIdentifier{};
    // The accessible name of windows, pages and links: a window's or page's title, a link's text.
    std::optional<std::string> title{};
    // A page's address, or the target of a link.
    std::optional<std::string> url{};
    std::optional<std::string> value{};
    std::optional<AccessibleFrame> frame{};  // screen coordinates
    std::optional<bool> minimized{};
    // A window that has the focus: the one the desktop's keys go to.
    std::optional<bool> active{};
    std::optional<bool> hidden{};
    std::optional<bool> modal{};
    std::optional<bool> editable{};
    std::optional<bool> enabled{};
};

enum class AccessibleRelative { focusedWindow, mainWindow, focusedElement, parent };

// A page some application's window shows, with the process that owns the application.
struct ShownPage {
    std::int32_t processIdentifier = 0;
    std::string url;
    bool operator==(const ShownPage&) const = default;
};

template <class T>
using AccessibilityResult = std::expected<T, AccessibilityError>;

// Other applications' accessibility trees. Every call is one bounded question to the owning
// application with the time-out given (seconds) and blocks the caller until it is answered:
// call from one worker thread, never from the main loop.
class AccessibilityTree {
public:
    virtual ~AccessibilityTree() = default;

    // The accessibility service can be reached and is turned on for the session.
    virtual bool isTrusted() = 0;
    // Asks the session to expose applications' trees, as a screen reader does; an application
    // that cannot be asked answers attributeUnsupported.
    virtual AccessibilityError enable(const AccessibleObject& application, double timeout) = 0;
    virtual AccessibilityResult<AccessibleRecord> attributes(const AccessibleObject& object,
                                                             double timeout) = 0;
    virtual AccessibilityResult<int> childCount(const AccessibleObject& object, double timeout) = 0;
    // The first `count` children; fewer means the tree changed under the reader.
    virtual AccessibilityResult<std::vector<AccessibleObject>> children(const AccessibleObject& object,
                                                                        int count, double timeout) = 0;
    // noValue when there is none.
    virtual AccessibilityResult<AccessibleObject> relative(const AccessibleObject& object,
                                                           AccessibleRelative relative, double timeout) = 0;
    // The documents a window shows, when the tree says so itself (browsers do); none when the
    // window's subtree has to be searched for them.
    virtual AccessibilityResult<std::optional<std::vector<AccessibleObject>>> shownDocuments(
        const AccessibleObject& window, double timeout) = 0;
    virtual AccessibilityResult<std::vector<std::string>> actionNames(const AccessibleObject& object,
                                                                      double timeout) = 0;
    virtual AccessibilityResult<std::int32_t> processOf(const AccessibleObject& object, double timeout) = 0;
    // Performs the object's first action ("click", "press", ...).
    virtual AccessibilityError press(const AccessibleObject& object, double timeout) = 0;
    // The application shows a document but keeps its content out of the tree until it is
    // started with its own switch (the Chromium family's renderer accessibility).
    virtual AccessibilityResult<bool> withholdsContent(const AccessibleObject& document, double timeout) = 0;
    // Every page the applications' windows show, as far as they can be read in time; for
    // finding players that live in a browser.
    virtual std::vector<ShownPage> shownPages(double timeout) = 0;
    // The processes of the applications registered with the accessibility service, each once,
    // as far as they can be read in time.
    virtual std::vector<std::int32_t> applicationProcesses(double timeout) = 0;
};

}  // namespace platform

namespace platform {

// No accessibility service on this desktop: nothing can be read, everything asks for it.
class UnreachableAccessibilityTree final : public AccessibilityTree {
public:
    bool isTrusted() override { return false; }
    AccessibilityError enable(const AccessibleObject&, double) override {
        return AccessibilityError::apiDisabled;
    }
    AccessibilityResult<AccessibleRecord> attributes(const AccessibleObject&, double) override {
        return refused();
    }
    AccessibilityResult<int> childCount(const AccessibleObject&, double) override { return refused(); }
    AccessibilityResult<std::vector<AccessibleObject>> children(const AccessibleObject&, int,
                                                                double) override {
        return refused();
    }
    AccessibilityResult<AccessibleObject> relative(const AccessibleObject&, AccessibleRelative,
                                                   double) override {
        return refused();
    }
    AccessibilityResult<std::optional<std::vector<AccessibleObject>>> shownDocuments(const AccessibleObject&,
                                                                                     double) override {
        return refused();
    }
    AccessibilityResult<std::vector<std::string>> actionNames(const AccessibleObject&, double) override {
        return refused();
    }
    AccessibilityResult<std::int32_t> processOf(const AccessibleObject&, double) override {
        return refused();
    }
    AccessibilityError press(const AccessibleObject&, double) override {
        return AccessibilityError::apiDisabled;
    }
    AccessibilityResult<bool> withholdsContent(const AccessibleObject&, double) override { return refused(); }
    std::vector<ShownPage> shownPages(double) override { return {}; }
    std::vector<std::int32_t> applicationProcesses(double) override { return {}; }

private:
    static std::unexpected<AccessibilityError> refused() {
        return std::unexpected(AccessibilityError::apiDisabled);
    }
};

}  // namespace platform
