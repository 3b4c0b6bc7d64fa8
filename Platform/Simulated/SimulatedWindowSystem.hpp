/*
 * Answers window queries and commands from an in-memory map, so a test sets up state directly or
 * through add(), runs the code under test, then inspects what changed. Queries and commands share
 * `windows` and `active`: activate() records an id, and frontmostProcess() and
 * focusedOrMainWindow() derive their answers from it. Commands on an unknown id report
 * invalidElement before any injected behaviour applies.
 */
#pragma once

#include <algorithm>
#include <map>
#include <set>

#include "Platform/WindowSystem.hpp"

namespace platform {

// Windows a test lays out by hand. Activating a window makes its process frontmost unless the
// test holds focus elsewhere (`refusesActivation`).
class SimulatedWindowSystem final : public WindowSystem {
public:
    struct Window {
        std::int32_t pid = 0;
        WindowDescription description{};
        bool readable = true;
    };

    std::map<WindowId, Window> windows;  // in listing order by id
    std::optional<WindowId> active;
    std::set<std::int32_t> unreadableProcesses;
    std::optional<WindowError> raiseError;
    bool refusesActivation = false;
    std::vector<WindowId> raised;

    bool isAvailable() override { return true; }
    std::optional<std::vector<WindowId>> windowsOfProcess(std::int32_t pid) override {
        // nullopt means the process could not be queried; a process without windows gives an empty
        // list instead.
        if (unreadableProcesses.contains(pid)) return std::nullopt;
        std::vector<WindowId> list;
        for (const auto& [id, window] : windows) {
            if (window.pid == pid) list.push_back(id);
        }
        return list;
    }
    std::optional<WindowDescription> describe(WindowId id) override {
        const auto found = windows.find(id);
        if (found == windows.end() || !found->second.readable) return std::nullopt;
        return found->second.description;
    }
    std::optional<WindowId> focusedOrMainWindow(std::int32_t pid) override {
        // `active` may name a window the test has since erased. The contains() check must come
        // first, because operator[] would insert a default window for that id.
        if (active && windows.contains(*active) && windows[*active].pid == pid) return active;
        for (const auto& [id, window] : windows) {
            if (window.pid == pid) return id;
        }
        return std::nullopt;
    }
    std::optional<WindowError> unminimize(WindowId id) override {
        if (!windows.contains(id)) return WindowError::invalidElement;
        windows[id].description.minimized = false;
        return std::nullopt;
    }
    std::optional<WindowError> activate(WindowId id) override {
        if (!windows.contains(id)) return WindowError::invalidElement;
        // A refused activation still reports success, so a caller learns of it only through
        // frontmostProcess().
        if (!refusesActivation) active = id;
        return std::nullopt;
    }
    std::optional<std::int32_t> frontmostProcess() override {
        if (!active || !windows.contains(*active)) return std::nullopt;
        return windows[*active].pid;
    }
    std::optional<WindowError> raise(WindowId id) override {
        if (!windows.contains(id)) return WindowError::invalidElement;
        if (raiseError) return raiseError;
        // Only successful raises are recorded, in call order and with repeats kept.
        raised.push_back(id);
        return std::nullopt;
    }

    std::optional<std::vector<std::int32_t>> clientProcesses() override {
        std::vector<std::int32_t> processes;
        for (const auto& [id, window] : windows) {
            if (std::ranges::find(processes, window.pid) == processes.end()) processes.push_back(window.pid);
        }
        return processes;
    }

    WindowId add(std::int32_t pid, std::optional<std::string> title,
                 std::optional<std::string> subrole = "AXStandardWindow", bool minimized = false) {
        // Ids grow from the largest one present: the first window gets 100, the next 101. A new
        // window therefore comes last in listing order.
        const WindowId id = windows.empty() ? 100 : windows.rbegin()->first + 1;
        windows[id] =
            Window{pid, WindowDescription{"AXWindow", std::move(subrole), std::move(title), minimized}};
        return id;
    }
};

}  // namespace platform
