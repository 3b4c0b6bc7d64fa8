/*
 * Drives a Wayland test session from outside and reads back what its windows saw. The rig supplies
 * the shared values: bus addresses, display names, the probe log and the input path. Commands go
 * through fixture(), which prefixes them with environment(), while mouse and key lines go through
 * userInput(). Results come back as text or as JSON lines in the probe log, which is read afresh
 * from its start on each call. Waits repeat such a reading through pollUntil(), so an effect that
 * does not come in time ends as false.
 */
#include "Support/WaylandDesktop.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "Support/BusCall.hpp"
#include "Support/PollUntil.hpp"

namespace testsupport {

namespace {

// Single quotes stop the shell from expanding anything, so only a single quote in the text needs
// care: it closes the string, adds an escaped quote and opens it again. it's becomes 'it'\''s',
// and empty text becomes '', still one argument.
std::string quotedForShell(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

WaylandDesktop::WaylandDesktop(const std::vector<std::string>& arguments, std::chrono::seconds timeout)
    : rig("wayland-session.sh", arguments, timeout) {}

std::string WaylandDesktop::environment() const {
    std::string line = "env";
    // Each pair is the variable's name and the rig's key for its value; the two differ for the bus
    // addresses.
    for (const auto& [name, key] :
         {std::pair{"DBUS_SESSION_BUS_ADDRESS", "BUS_ADDRESS"},
          std::pair{"AT_SPI_BUS_ADDRESS", "ATSPI_BUS_ADDRESS"},
          std::pair{"XDG_RUNTIME_DIR", "XDG_RUNTIME_DIR"}, std::pair{"WAYLAND_DISPLAY", "WAYLAND_DISPLAY"},
          std::pair{"DISPLAY", "DISPLAY"}, std::pair{"XAUTHORITY", "XAUTHORITY"}}) {
        line += std::string(" ") + name + "=" + quotedForShell(rig.value(key));
    }
    // The trailing space lets a caller append its command directly.
    return line + " ";
}

// `arguments` reaches the shell as it stands, so the caller quotes each value in it, as dialog()
// does with its label.
std::string WaylandDesktop::fixture(const std::string& script, const std::string& arguments) const {
    return commandOutput(environment() + "/usr/bin/python3 -W ignore " +
                         quotedForShell((fixturesFolder() / "wayland" / script).string()) + " " + arguments +
                         " 2>&1");
}

bool WaylandDesktop::dialog(const std::string& verb, const std::string& label) const {
    // The script runs anew on each try, so one made before the dialog shows just counts as a miss.
    // Both words must be in its output.
    return pollUntil(
        [&] {
            const auto said = fixture("consent-dialog.py", verb + " " + quotedForShell(label));
            return said.find("doing") != std::string::npos && said.find("True") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
}

bool WaylandDesktop::grantRemoteInput(platform::RemoteDesktopPortal& portal) const {
    if (!pollUntil([&] { return portal.portalVersion() > 0; })) return false;
    portal.askOnFirstNeed();
    // The dialog is answered only after the request above. The consent is then polled, as pressing
    // the button does not itself show that `portal` has taken the answer in.
    return allowRemoteInput() &&
           pollUntil([&] { return portal.consent() == platform::RemoteInputConsent::allowed; });
}

bool WaylandDesktop::allowRemoteInput() const {
    return dialog("toggle", "Allow remote interaction") && dialog("press", "_Share Share");
}

bool WaylandDesktop::refuseRemoteInput() const {
    return dialog("press", "_Cancel Cancel");
}

std::vector<nlohmann::json> WaylandDesktop::probeEvents(std::size_t from) const {
    std::ifstream in(rig.value("PROBE_LOG"));
    std::vector<nlohmann::json> events;
    std::string line;
    for (std::size_t index = 0; std::getline(in, line); ++index) {
        // With exceptions off, a line caught half written becomes a discarded value instead of a
        // throw. Readers therefore test is_object() before they look at fields.
        if (index >= from && !line.empty()) events.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return events;
}

std::size_t WaylandDesktop::probeLines() const {
    std::ifstream in(rig.value("PROBE_LOG"));
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
    return lines;
}

bool WaylandDesktop::got(std::size_t from, const std::string& window, const std::string& kind,
                         const nlohmann::json& fields) const {
    for (const auto& event : probeEvents(from)) {
        if (!event.is_object() || event.value("win", "") != window || event.value("ev", "") != kind) continue;
        bool matches = true;
        // A subset match: fields the caller did not name are ignored, and an empty object accepts
        // any event of this window and kind.
        for (const auto& [key, value] : fields.items())
            matches = matches && event.contains(key) && event[key] == value;
        if (matches) return true;
    }
    return false;
}

bool WaylandDesktop::waitFor(std::size_t from, const std::string& window, const std::string& kind,
                             const nlohmann::json& fields, std::chrono::seconds limit) const {
    // Each try searches from `from` again, so an event logged between the action and this call
    // still counts.
    return pollUntil([&] { return got(from, window, kind, fields); }, limit);
}

std::optional<std::pair<double, double>> WaylandDesktop::lastPointer() const {
    std::optional<std::pair<double, double>> last;
    for (const auto& event : probeEvents()) {
        if (event.is_object() && event.value("win", "") == "wl" && event.value("ev", "") == "motion")
            last = std::pair{event["xr"].get<double>(), event["yr"].get<double>()};
    }
    return last;
}

void WaylandDesktop::letEventsSettle() const {
    // Both variables share one `auto`, so `rounds` has to start as a size_t too. The wait ends
    // with the first 150 ms round that adds no line, or after 30 rounds, about 4.5 s.
    for (auto lines = probeLines(), rounds = std::size_t{0}; rounds < 30; ++rounds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto now = probeLines();
        if (now == lines) break;
        lines = now;
    }
}

void WaylandDesktop::userInput(const std::string& lines) const {
    // The temporary stream is flushed and closed at the end of this statement, so the lines are
    // written out before the call returns.
    std::ofstream(rig.value("INPUT")) << lines;
}

// `evdevCode` is what the keyboard sends and `keyName` what the window logs for it, so the two
// must name the same key. Take `from` before the call, or an earlier press could match.
bool WaylandDesktop::userMarker(int evdevCode, const std::string& keyName, std::size_t from) const {
    const auto code = std::to_string(evdevCode);
    userInput("key " + code + " 1\nkey " + code + " 0\n");
    return waitFor(from, "wl", "key", {{"key", keyName}});
}

bool WaylandDesktop::pointerComesTo(std::pair<double, double> place) const {
    // The comparison is exact, and a log without any motion yet equals no place.
    return pollUntil([&] { return lastPointer() == place; }, std::chrono::seconds(5));
}

// The first move is larger than the monitor, so it ends at x 0, y 799 from anywhere. The second is
// relative to that: for 400, 300 it sends 400 and 300 - 799 = -499.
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
    const std::string wanted = "DBUS_SESSION_BUS_ADDRESS=" + rig.value("BUS_ADDRESS");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Process folders in /proc are named by number alone; this passes over the rest, such as
        // "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        // With the error code, a process that has ended or may not be inspected gives an empty
        // path instead of an exception.
        if (std::filesystem::read_symlink(entry.path() / "exe", error) != "/usr/libexec/xdg-desktop-portal")
            continue;
        std::ifstream in(entry.path() / "environ");
        const std::string environment{std::istreambuf_iterator<char>(in), {}};
        // The environment is a run of NAME=value entries, each ended by a NUL.
        for (std::size_t at = 0; at < environment.size();) {
            const auto end = environment.find('\0', at);
            const auto variable = environment.substr(at, end - at);
            // The bus adds its guid to the address it hands out.
            if (variable == wanted || variable.starts_with(wanted + ",")) {
                const auto pid = static_cast<pid_t>(std::stol(name));
                if (::kill(pid, SIGTERM) != 0) return false;
                // Signal 0 delivers nothing and only tests whether the process still exists.
                return pollUntil([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
            }
            // Without this, npos + 1 would wrap to 0 and the scan would start over.
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return false;
}

std::optional<std::string> WaylandDesktop::passwordField() const {
    const auto fields = fixture("lock-screen-fields.py");
    const auto at = fields.find("password text ");
    if (at == std::string::npos) return std::nullopt;
    // 14 is the length of the marker found above, and 6 that of text=" before the value. An empty
    // field gives an empty string, which differs from nullopt, where no field was found.
    const auto text = fields.find("text=\"", at + 14);
    if (text == std::string::npos) return std::nullopt;
    const auto end = fields.find('"', text + 6);
    return fields.substr(text + 6, end - text - 6);
}

}  // namespace testsupport
