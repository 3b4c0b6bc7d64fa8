#include "Support/WaylandDesktop.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Support/BusCall.hpp"
#include "Support/PollUntil.hpp"

namespace testsupport {

std::string WaylandDesktop::sessionEnvironment() const {
    return "env DBUS_SESSION_BUS_ADDRESS='" + rig_.value("BUS_ADDRESS") + "' XDG_RUNTIME_DIR='" +
           rig_.value("XDG_RUNTIME_DIR") + "' WAYLAND_DISPLAY='" + rig_.value("WAYLAND_DISPLAY") +
           "' DISPLAY='" + rig_.value("DISPLAY") + "' XAUTHORITY='" + rig_.value("XAUTHORITY") + "' ";
}

bool WaylandDesktop::dialog(const std::string& verb, const std::string& label) const {
    const auto script = (fixturesFolder() / "wayland" / "consent-dialog.py").string();
    return pollUntil(
        [&] {
            const auto said = commandOutput(sessionEnvironment() + "/usr/bin/python3 -W ignore '" + script +
                                            "' " + verb + " '" + label + "' 2>&1");
            return said.find("doing") != std::string::npos && said.find("True") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
}

bool WaylandDesktop::allow() const {
    return dialog("toggle", "Allow remote interaction") && dialog("press", "_Share Share");
}

bool WaylandDesktop::refuse() const {
    return dialog("press", "_Cancel Cancel");
}

std::vector<nlohmann::json> WaylandDesktop::probeEvents(std::size_t from) const {
    std::ifstream in(rig_.value("PROBE_LOG"));
    std::vector<nlohmann::json> events;
    std::string line;
    for (std::size_t index = 0; std::getline(in, line); ++index) {
        if (index >= from && !line.empty()) events.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return events;
}

std::size_t WaylandDesktop::probeLines() const {
    return probeEvents().size();
}

void WaylandDesktop::settle() const {
    for (auto lines = probeLines(), rounds = std::size_t{0}; rounds < 30; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto now = probeLines();
        if (now == lines) break;
        lines = now;
    }
}

std::optional<std::pair<double, double>> WaylandDesktop::lastPointer() const {
    std::optional<std::pair<double, double>> last;
    for (const auto& event : probeEvents()) {
        if (event.is_object() && event.value("win", "") == "wl" && event.value("ev", "") == "motion")
            last = std::pair{event["xr"].get<double>(), event["yr"].get<double>()};
    }
    return last;
}

bool WaylandDesktop::pointerComesTo(std::pair<double, double> place) const {
    return pollUntil([&] { return lastPointer() == place; }, std::chrono::seconds(5));
}

void WaylandDesktop::userInput(const std::string& lines) const {
    std::ofstream(rig_.value("INPUT")) << lines;
}

bool WaylandDesktop::putPointer(double x, double y) const {
    // From the bottom left corner of the rig's 1280x800 monitor: there the pointer is over the
    // Wayland window's own area already (coming from the text entry at the top, GTK reports the
    // crossing but not always the motion).
    userInput("rel -5000 5000\nrel " + std::to_string(x) + " " + std::to_string(y - 799) + "\n");
    return pointerComesTo({x, y});
}

bool WaylandDesktop::withdrawPortal() const {
    // The bus started it on demand with its own address in the environment, as the rig finds the
    // services it stops.
    const std::string wanted = "DBUS_SESSION_BUS_ADDRESS=" + rig_.value("BUS_ADDRESS");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) != "/usr/libexec/xdg-desktop-portal")
            continue;
        std::ifstream in(entry.path() / "environ");
        const std::string environment{std::istreambuf_iterator<char>(in), {}};
        for (std::size_t at = 0; at < environment.size();) {
            const auto end = environment.find('\0', at);
            const auto variable = environment.substr(at, end - at);
            // The bus adds its guid to the address it hands out.
            if (variable == wanted || variable.starts_with(wanted + ",")) {
                const auto pid = static_cast<pid_t>(std::stol(name));
                if (::kill(pid, SIGTERM) != 0) return false;
                return pollUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return false;
}

}  // namespace testsupport
