#include "Platform/Linux/AtspiAccessibleText.hpp"

#include <atspi/atspi.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

// Last: Xlib's macros (Status, None, Bool) must not reach the headers above.
#include <X11/Xlib.h>

#include "Platform/Linux/X11Properties.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace platform {

namespace {

// --- The one place where AT-SPI's code-point offsets meet UTF-16 units. ---

std::size_t utf16Units(char32_t scalar) {
    return scalar >= 0x10000 ? 2 : 1;
}

// Walks UTF-8 text scalar by scalar (GLib validated it on the way in).
template <class Visit>
void forEachScalar(const std::string& text, Visit visit) {
    const gchar* cursor = text.c_str();
    const gchar* end = cursor + text.size();
    while (cursor < end) {
        const gunichar scalar = g_utf8_get_char_validated(cursor, end - cursor);
        if (scalar == static_cast<gunichar>(-1) || scalar == static_cast<gunichar>(-2)) return;
        if (!visit(static_cast<char32_t>(scalar))) return;
        cursor = g_utf8_next_char(cursor);
    }
}

std::int64_t utf16FromCodePoints(const std::string& text, std::int64_t codePoints) {
    std::int64_t units = 0;
    std::int64_t seen = 0;
    forEachScalar(text, [&](char32_t scalar) {
        if (seen >= codePoints) return false;
        units += static_cast<std::int64_t>(utf16Units(scalar));
        ++seen;
        return true;
    });
    return units + (codePoints - seen);  // past the end stays past the end, to be refused later
}

// None when the offset falls inside a surrogate pair.
std::optional<int> codePointsFromUtf16(const std::string& text, std::int64_t units) {
    std::int64_t seenUnits = 0;
    int points = 0;
    forEachScalar(text, [&](char32_t scalar) {
        if (seenUnits >= units) return false;
        seenUnits += static_cast<std::int64_t>(utf16Units(scalar));
        ++points;
        return true;
    });
    if (seenUnits != units) return std::nullopt;
    return points;
}

// --- Library plumbing. ---

std::recursive_mutex& atspiLibraryLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Where the library's bus messages are dispatched; set once the library is connected.
GMainContext* atspiLibraryContext = nullptr;
thread_local int atspiTurnDepth = 0;

struct GObjectRelease {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using Ref = std::unique_ptr<T, GObjectRelease>;

template <class Call>
auto ask(Call call) {
    GError* error = nullptr;
    auto result = call(&error);
    const bool failed = error != nullptr;
    if (error) g_error_free(error);
    return std::pair{result, failed};
}

std::optional<std::string> sessionAccessibilityBus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return std::nullopt;
    sd_bus_set_method_call_timeout(bus, 1'000'000);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::optional<std::string> address;
    if (sd_bus_call_method(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &error, &reply,
                           "") >= 0) {
        const char* text = nullptr;
        if (sd_bus_message_read(reply, "s", &text) >= 0 && text && *text) address = text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return address;
}

// The library opens a direct connection to each application once it learns its address, and
// attaches it to GLib's default context, not to the library's own: in this program Qt's loop
// iterates the default context on the main thread, reads the replies meant for the worker off
// that socket, and the worker then waits out its whole timeout for an answer that came long ago
// (or gives up). Every connection an application's accessibles use is moved to the library's
// context before it is asked anything.
void keepOnLibraryContext(AtspiAccessible* accessible) {
    if (!accessible || !atspiLibraryContext) return;
    auto* application = ATSPI_OBJECT(accessible)->app;
    if (!application || !application->bus) return;
    // A no-op for a connection already on this context, as the shared accessibility bus is.
    atspi_dbus_connection_setup_with_g_main(application->bus, atspiLibraryContext);
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    keepOnLibraryContext(accessible);
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

std::vector<Ref<AtspiAccessible>> childrenOf(AtspiAccessible* accessible, int limit) {
    keepOnLibraryContext(accessible);
    std::vector<Ref<AtspiAccessible>> children;
    const auto [count, failed] =
        ask([&](GError** error) { return atspi_accessible_get_child_count(accessible, error); });
    if (failed) return children;
    for (int index = 0; index < count && index < limit; ++index) {
        auto [child, childFailed] = ask(
            [&](GError** error) { return atspi_accessible_get_child_at_index(accessible, index, error); });
        if (!childFailed && child) children.emplace_back(child);
    }
    return children;
}

constexpr int maximumChildren = 512;
constexpr int maximumVisited = 4000;

// Depth-first search for the element with keyboard focus, bounded so a huge page cannot stall us.
Ref<AtspiAccessible> findFocused(AtspiAccessible* root, int& budget) {
    for (auto& child : childrenOf(root, maximumChildren)) {
        if (--budget < 0) return nullptr;
        if (hasState(child.get(), ATSPI_STATE_FOCUSED)) return std::move(child);
        // Lists and tables that manage their descendants can be enormous and hold no editor.
        if (hasState(child.get(), ATSPI_STATE_MANAGES_DESCENDANTS)) continue;
        if (auto found = findFocused(child.get(), budget)) return found;
    }
    return nullptr;
}

Ref<AtspiAccessible> activeWindow(AtspiAccessible* application) {
    for (auto& window : childrenOf(application, maximumChildren)) {
        if (hasState(window.get(), ATSPI_STATE_ACTIVE)) return std::move(window);
    }
    return nullptr;
}

Ref<AtspiAccessible> desktop() {
    return Ref<AtspiAccessible>(atspi_get_desktop(0));
}

class AtspiElement final : public AccessibleElement {
public:
    enum class Kind { element, application, desktop };

    AtspiElement(Ref<AtspiAccessible> accessible, Kind kind)
        : accessible_(std::move(accessible)), kind_(kind) {}
    ~AtspiElement() override {
        AtspiAccessibleText::LibraryTurn turn;
        accessible_.reset();
    }

    std::optional<int> processID() override {
        AtspiAccessibleText::LibraryTurn turn;
        if (kind_ == Kind::desktop) return std::nullopt;
        const auto [pid, failed] =
            ask([&](GError** error) { return atspi_accessible_get_process_id(accessible_.get(), error); });
        if (failed) return std::nullopt;
        return static_cast<int>(pid);
    }

    std::shared_ptr<AccessibleElement> focusedElement() override {
        AtspiAccessibleText::LibraryTurn turn;
        int budget = maximumVisited;
        Ref<AtspiAccessible> found;
        if (kind_ == Kind::application) {
            if (auto window = activeWindow(accessible_.get())) found = findFocused(window.get(), budget);
        } else if (kind_ == Kind::desktop) {
            for (auto& application : childrenOf(accessible_.get(), maximumChildren)) {
                auto window = activeWindow(application.get());
                if (window && (found = findFocused(window.get(), budget))) break;
            }
        } else {
            found = findFocused(accessible_.get(), budget);
        }
        if (!found) return nullptr;
        return std::make_shared<AtspiElement>(std::move(found), Kind::element);
    }

    std::shared_ptr<AccessibleElement> focusedWindow() override {
        AtspiAccessibleText::LibraryTurn turn;
        if (kind_ != Kind::application) return nullptr;
        auto window = activeWindow(accessible_.get());
        if (!window) return nullptr;
        return std::make_shared<AtspiElement>(std::move(window), Kind::element);
    }

    std::optional<AccessibleRole> role() override {
        AtspiAccessibleText::LibraryTurn turn;
        const auto [role, failed] =
            ask([&](GError** error) { return atspi_accessible_get_role(accessible_.get(), error); });
        if (failed) return std::nullopt;
        switch (role) {
            case ATSPI_ROLE_ENTRY:
            case ATSPI_ROLE_PASSWORD_TEXT:
            case ATSPI_ROLE_SPIN_BUTTON: return AccessibleRole::textField;
            case ATSPI_ROLE_TEXT:
                return hasState(accessible_.get(), ATSPI_STATE_SINGLE_LINE) ? AccessibleRole::textField
                                                                            : AccessibleRole::textArea;
            case ATSPI_ROLE_PARAGRAPH:
            case ATSPI_ROLE_DOCUMENT_TEXT:
            case ATSPI_ROLE_TERMINAL: return AccessibleRole::textArea;
            case ATSPI_ROLE_COMBO_BOX: return AccessibleRole::comboBox;
            case ATSPI_ROLE_STATIC:
            case ATSPI_ROLE_LABEL: return AccessibleRole::staticText;
            case ATSPI_ROLE_SECTION:
            case ATSPI_ROLE_PANEL:
            case ATSPI_ROLE_FILLER: return AccessibleRole::group;
            default: return AccessibleRole::other;
        }
    }

    bool isSecureTextField() override {
        AtspiAccessibleText::LibraryTurn turn;
        const auto [role, failed] =
            ask([&](GError** error) { return atspi_accessible_get_role(accessible_.get(), error); });
        return !failed && role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    std::optional<bool> isEnabled() override {
        AtspiAccessibleText::LibraryTurn turn;
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        if (!states) return std::nullopt;
        return atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED) &&
               atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE);
    }

    std::optional<bool> isEditable() override {
        AtspiAccessibleText::LibraryTurn turn;
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible_.get()));
        if (!states) return std::nullopt;
        return atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE) && hasEditableText();
    }

    std::optional<std::string> value() override {
        AtspiAccessibleText::LibraryTurn turn;
        Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text) return std::nullopt;
        auto [content, failed] =
            ask([&](GError** error) { return atspi_text_get_text(text.get(), 0, -1, error); });
        if (failed || content == nullptr) {
            g_free(content);
            return std::nullopt;
        }
        std::string result(content);
        g_free(content);
        if (!g_utf8_validate(result.data(), static_cast<gssize>(result.size()), nullptr)) return std::nullopt;
        return result;
    }

    std::optional<std::int64_t> numberOfCharacters() override {
        AtspiAccessibleText::LibraryTurn turn;
        // Code points, not UTF-16 units: only "is it empty" is ever asked of it.
        Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        if (!text) return std::nullopt;
        const auto [count, failed] =
            ask([&](GError** error) { return atspi_text_get_character_count(text.get(), error); });
        if (failed) return std::nullopt;
        return count;
    }

    std::optional<TextRange> selectedRange() override {
        AtspiAccessibleText::LibraryTurn turn;
        Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        const auto content = value();
        if (!text || !content) return std::nullopt;
        const auto selection = selectionInCodePoints(text.get());
        if (!selection) return std::nullopt;
        const auto start = utf16FromCodePoints(*content, selection->first);
        const auto end = utf16FromCodePoints(*content, selection->second);
        return TextRange{start, end - start};
    }

    std::optional<std::vector<std::shared_ptr<AccessibleElement>>> children() override {
        AtspiAccessibleText::LibraryTurn turn;
        std::vector<std::shared_ptr<AccessibleElement>> result;
        for (auto& child : childrenOf(accessible_.get(), maximumChildren)) {
            result.push_back(std::make_shared<AtspiElement>(std::move(child), Kind::element));
        }
        return result;
    }

    std::optional<std::vector<std::string>> classList() override {
        AtspiAccessibleText::LibraryTurn turn;
        auto [attributes, failed] =
            ask([&](GError** error) { return atspi_accessible_get_attributes(accessible_.get(), error); });
        if (failed || attributes == nullptr) return std::nullopt;
        std::vector<std::string> classes;
        if (auto* text = static_cast<const char*>(g_hash_table_lookup(attributes, "class"))) {
            gchar** words = g_strsplit_set(text, " \t", -1);
            for (gchar** word = words; *word; ++word) {
                if (**word) classes.emplace_back(*word);
            }
            g_strfreev(words);
        }
        g_hash_table_unref(attributes);
        return classes;
    }

    std::optional<bool> isSettable(Attribute attribute) override {
        AtspiAccessibleText::LibraryTurn turn;
        if (attribute == Attribute::selectedRange) {
            Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
            return text != nullptr;
        }
        return hasEditableText() && hasState(accessible_.get(), ATSPI_STATE_EDITABLE);
    }

    void setSelectedText(std::string_view replacement) override {
        AtspiAccessibleText::LibraryTurn turn;
        Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        if (!text || !editable) return;
        const auto selection = selectionInCodePoints(text.get());
        if (!selection) return;
        if (selection->second > selection->first) {
            ask([&](GError** error) {
                return atspi_editable_text_delete_text(editable.get(), selection->first, selection->second,
                                                       error);
            });
        }
        if (replacement.empty()) return;
        const std::string owned(replacement);
        // The toolkits take the length in bytes here.
        ask([&](GError** error) {
            return atspi_editable_text_insert_text(editable.get(), selection->first, owned.c_str(),
                                                   static_cast<gint>(owned.size()), error);
        });
    }

    void setSelectedRange(TextRange range) override {
        AtspiAccessibleText::LibraryTurn turn;
        Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible_.get()));
        const auto content = value();
        if (!text || !content) return;
        const auto start = codePointsFromUtf16(*content, range.location);
        const auto end = codePointsFromUtf16(*content, range.location + range.length);
        if (!start || !end) return;
        if (*end == *start) {
            const auto [selections, failed] =
                ask([&](GError** error) { return atspi_text_get_n_selections(text.get(), error); });
            for (int index = failed ? 0 : selections; index > 0; --index) {
                ask([&](GError** error) {
                    return atspi_text_remove_selection(text.get(), index - 1, error);
                });
            }
            ask([&](GError** error) { return atspi_text_set_caret_offset(text.get(), *start, error); });
            return;
        }
        const auto [selections, failed] =
            ask([&](GError** error) { return atspi_text_get_n_selections(text.get(), error); });
        if (!failed && selections > 0) {
            ask([&](GError** error) { return atspi_text_set_selection(text.get(), 0, *start, *end, error); });
        } else {
            ask([&](GError** error) { return atspi_text_add_selection(text.get(), *start, *end, error); });
        }
    }

    bool isSameElement(const AccessibleElement& other) const override {
        AtspiAccessibleText::LibraryTurn turn;
        const auto* element = dynamic_cast<const AtspiElement*>(&other);
        if (element == nullptr) return false;
        if (element->accessible_.get() == accessible_.get()) return true;
        const auto* mine = ATSPI_OBJECT(accessible_.get());
        const auto* theirs = ATSPI_OBJECT(element->accessible_.get());
        return mine->app && theirs->app && mine->path && theirs->path &&
               std::strcmp(mine->app->bus_name, theirs->app->bus_name) == 0 &&
               std::strcmp(mine->path, theirs->path) == 0;
    }

private:
    bool hasEditableText() {
        Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible_.get()));
        return editable != nullptr;
    }

    // The first selection, or the caret as an empty one.
    static std::optional<std::pair<int, int>> selectionInCodePoints(AtspiText* text) {
        const auto [selections, failed] =
            ask([&](GError** error) { return atspi_text_get_n_selections(text, error); });
        if (failed) return std::nullopt;
        if (selections > 0) {
            auto [range, rangeFailed] =
                ask([&](GError** error) { return atspi_text_get_selection(text, 0, error); });
            if (rangeFailed || range == nullptr) {
                g_free(range);
                return std::nullopt;
            }
            std::pair<int, int> result{std::min(range->start_offset, range->end_offset),
                                       std::max(range->start_offset, range->end_offset)};
            g_free(range);
            return result;
        }
        const auto [caret, caretFailed] =
            ask([&](GError** error) { return atspi_text_get_caret_offset(text, error); });
        if (caretFailed || caret < 0) return std::nullopt;
        return std::pair{caret, caret};
    }

    Ref<AtspiAccessible> accessible_;
    Kind kind_;
};

// The library starts on GLib's default context and is moved to its own afterwards; a connection
// moved while Qt's GUI thread dispatches it leaves libdbus a freed watch, and the process aborts.
// So the default context is held meanwhile (its owner woken to let go; at most a moment).
struct AtspiDefaultContextHold {
    AtspiDefaultContextHold() {
        auto* context = g_main_context_default();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!(held_ = g_main_context_acquire(context)) && std::chrono::steady_clock::now() < deadline) {
            g_main_context_wakeup(context);
            std::this_thread::yield();
        }
    }
    ~AtspiDefaultContextHold() {
        if (held_) g_main_context_release(g_main_context_default());
    }
    gboolean held_ = FALSE;
};

}  // namespace

// The connections the two permission questions need, made on first use and kept.
struct AtspiAccessibleText::Probes {
    sd_bus* session = nullptr;
    Display* display = nullptr;
    // Never mapped: a grab asked for on it cannot succeed, so asking changes nothing.
    Window probeWindow = 0;

    // The session bus where the accessibility switch lives, opened on first use; none when it
    // cannot be reached.
    sd_bus* statusBus(const std::optional<std::string>& sessionBus);

    ~Probes() {
        if (session) sd_bus_flush_close_unref(session);
        if (display) {
            if (probeWindow) XDestroyWindow(display, probeWindow);
            XConnectionLoss::close(display);
        }
    }
};

AtspiAccessibleText::AtspiAccessibleText(std::optional<std::string> busAddress, double timeoutSeconds,
                                         std::optional<std::string> sessionBus,
                                         std::optional<std::string> display)
    : sessionBus_(std::move(sessionBus)), display_(std::move(display)), probes_(std::make_unique<Probes>()) {
    static std::once_flag initialised;
    static bool connected = false;
    std::call_once(initialised, [&] {
        const char* inEnvironment = std::getenv(busVariable);
        if (busAddress && (!inEnvironment || *busAddress != inEnvironment)) {
            // The library takes a bus named to it from the environment only.
            ::setenv(busVariable, busAddress->c_str(), 1);
        } else if (!inEnvironment || !*inEnvironment) {
            // Without a bus the library must not start at all, or it would fall back to guessing;
            // with one it finds it as the toolkit does, so both speak on the same bus.
            if (!sessionAccessibilityBus()) return;
        }
        LibraryTurn turn;
        // Connected first, so that no wait for the bus falls within the hold.
        if (!atspi_get_a11y_bus()) return;
        const AtspiDefaultContextHold hold;
        if (atspi_init() != 0) return;
        const int milliseconds = static_cast<int>(timeoutSeconds * 1000);
        atspi_set_timeout(milliseconds, milliseconds);
        connected = atspi_get_a11y_bus() != nullptr;
        if (!connected) return;
        // Away from the default context, which a toolkit's loop on another thread iterates.
        atspiLibraryContext = g_main_context_new();
        atspi_set_main_context(atspiLibraryContext);
    });
    available_ = connected;
}

AtspiAccessibleText::~AtspiAccessibleText() = default;

void AtspiAccessibleText::settleProcessEnvironment() {
    // Qt's bridge (6.4) connects to a bus the variable names before anything listens for its
    // "enabled" signal, and never shows the program there; without it, it asks the bus launcher.
    ::unsetenv(busVariable);
}

AtspiAccessibleText::LibraryTurn::LibraryTurn() {
    atspiLibraryLock().lock();
    ++atspiTurnDepth;
}

AtspiAccessibleText::LibraryTurn::~LibraryTurn() {
    // Events and cache updates the library put aside while it waited for answers; a bounded
    // number per turn, so a chatty bus cannot hold the turn.
    if (atspiTurnDepth == 1 && atspiLibraryContext) {
        for (int round = 0; round < 64 && g_main_context_iteration(atspiLibraryContext, FALSE); ++round) {
        }
    }
    --atspiTurnDepth;
    atspiLibraryLock().unlock();
}

sd_bus* AtspiAccessibleText::Probes::statusBus(const std::optional<std::string>& sessionBus) {
    auto& bus = session;
    if (!bus) {
        const bool opened = sessionBus ? sd_bus_new(&bus) >= 0 &&
                                             sd_bus_set_address(bus, sessionBus->c_str()) >= 0 &&
                                             sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0
                                       : sd_bus_open_user(&bus) >= 0;
        if (!opened) {
            if (bus) sd_bus_unref(bus);
            bus = nullptr;
            return nullptr;
        }
        sd_bus_set_method_call_timeout(bus, 500'000);
    }
    return bus;
}

bool AtspiAccessibleText::isTrusted() {
    if (!available_) return false;
    std::lock_guard guard(probeLock_);
    auto& bus = probes_->session;
    if (!probes_->statusBus(sessionBus_)) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int enabled = 0;
    const int read = sd_bus_get_property_trivial(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                                                 "IsEnabled", &error, 'b', &enabled);
    sd_bus_error_free(&error);
    if (read < 0 && !sd_bus_is_open(bus)) {
        // Made afresh on the next question.
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
    }
    return read >= 0 && enabled != 0;
}

bool AtspiAccessibleText::turnOn() {
    if (!available_) return false;
    std::lock_guard guard(probeLock_);
    auto& bus = probes_->session;
    if (!probes_->statusBus(sessionBus_)) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int set = sd_bus_set_property(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", "IsEnabled",
                                        &error, "b", 1);
    sd_bus_error_free(&error);
    if (set < 0 && !sd_bus_is_open(bus)) {
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
    }
    return set >= 0;
}

bool AtspiAccessibleText::isSecureInputEnabled() {
    std::lock_guard guard(probeLock_);
    auto& probes = *probes_;
    if (!probes.display) {
        ignoreXErrors();
        probes.display = XConnectionLoss::open(display_ ? display_->c_str() : nullptr);
        if (!probes.display) return false;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        probes.probeWindow =
            XCreateWindow(probes.display, DefaultRootWindow(probes.display), -10, -10, 1, 1, 0,
                          CopyFromParent, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    }
    // The server refuses a grab held by another client before it looks at the window, so an
    // unmapped window tells "someone holds it" (AlreadyGrabbed, or frozen by their grab) from
    // "free" (not viewable) without ever taking the keyboard.
    const int status =
        XGrabKeyboard(probes.display, probes.probeWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(probes.display, CurrentTime);
    XFlush(probes.display);
    return status == AlreadyGrabbed || status == GrabFrozen;
}

std::optional<int> AtspiAccessibleText::frontmostProcessID() {
    if (!available_) return std::nullopt;
    LibraryTurn turn;
    auto root = desktop();
    if (!root) return std::nullopt;
    for (auto& application : childrenOf(root.get(), maximumChildren)) {
        if (!activeWindow(application.get())) continue;
        const auto [pid, failed] =
            ask([&](GError** error) { return atspi_accessible_get_process_id(application.get(), error); });
        if (!failed && pid > 0) return static_cast<int>(pid);
    }
    return std::nullopt;
}

int AtspiAccessibleText::ownProcessID() {
    return static_cast<int>(::getpid());
}

std::shared_ptr<AccessibleElement> AtspiAccessibleText::applicationElement(int processID) {
    if (!available_) return nullptr;
    LibraryTurn turn;
    auto root = desktop();
    if (!root) return nullptr;
    for (auto& application : childrenOf(root.get(), maximumChildren)) {
        const auto [pid, failed] =
            ask([&](GError** error) { return atspi_accessible_get_process_id(application.get(), error); });
        if (!failed && static_cast<int>(pid) == processID) {
            return std::make_shared<AtspiElement>(std::move(application), AtspiElement::Kind::application);
        }
    }
    return nullptr;
}

std::shared_ptr<AccessibleElement> AtspiAccessibleText::systemWideElement() {
    if (!available_) return nullptr;
    LibraryTurn turn;
    auto root = desktop();
    if (!root) return nullptr;
    return std::make_shared<AtspiElement>(std::move(root), AtspiElement::Kind::desktop);
}

}  // namespace platform
