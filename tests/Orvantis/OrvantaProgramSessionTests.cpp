// The built application under the desktop sessions it meets: an X session that ends under it,
// a Wayland session without X, and a command line asking for something other than a run.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Json.hpp"
#include "Support/BrokenCompositor.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/ProgramRun.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readTextFile;
using testsupport::waitUntilListening;

class SessionProgram : public testsupport::ChildProgram {
public:
    SessionProgram(const fs::path& home, const fs::path& log, const Options& options)
        : ChildProgram(ORVANTA_EXECUTABLE, home, log, options) {}
};

// What a sanitizer or a crash leaves in the output.
void expectNoFaultReports(const std::string& log) {
    // Qt takes the thread that makes its first object for the main one; the services' thread must
    // make none before the GUI is there.
    for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer", "Segmentation",
                               "QApplication was not created in the main() thread"})
        EXPECT_EQ(log.find(report), std::string::npos) << log;
}

// Waits until the program's log holds `text`.
bool logShows(const fs::path& log, const std::string& text) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
        if (readTextFile(log).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The settings the program keeps in its home are whole JSON documents after it ended.
void expectSettingsIntact(const fs::path& home) {
    for (const auto& file : {home / ".config/Orvanta/defaults/org.velmark.Orvanta.json",
                             home / ".local/share/Orvanta/config.json"}) {
        const auto parsed = base::parseJson(readTextFile(file));
        EXPECT_TRUE(parsed && parsed->is_object()) << file;
    }
}

// Xlib and the GUI toolkit would end the process from whichever thread noticed; the program ends
// in order instead, and closes none of its dead connections (that would wait for ever).
TEST(OrvantaProgramSession, EndsInOrderWhenTheXServerGoesAwayUnderIt) {
    const struct {
        const char* name;
        bool sessionBus;
        bool quitSignal;
    } rows[] = {
        {"the X server alone", false, false},
        {"the X server and a quit signal at once", false, true},
        {"the X server, the session bus and a quit signal at once", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::Rig xSession("x-session.sh", {"--no-wm"});
        ORVANTA_REQUIRE_RIG(xSession);
        std::optional<testsupport::Rig> bus;
        if (row.sessionBus) {
            bus.emplace("dbus-mock.sh", std::vector<std::string>{"session"});
            ORVANTA_REQUIRE_RIG(*bus);
        }
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        fs::create_directories(home);
        const auto log = folder.path() / "program.log";
        // The program picks its platform itself, as in a desktop session: the X server's.
        SessionProgram program(home, log,
                               {.sessionBus = bus ? bus->value("BUS_ADDRESS") : std::string(),
                                .environment = {"DISPLAY=" + xSession.value("DISPLAY"), "QT_QPA_PLATFORM"}});
        ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);

        ::kill(std::stoi(xSession.value("XVFB_PID")), SIGKILL);
        if (bus) ::kill(std::stoi(bus->value("BUS_PID")), SIGKILL);
        if (row.quitSignal) program.signal(SIGTERM);

        EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
        expectNoFaultReports(readTextFile(log));
        expectSettingsIntact(home);
    }
}

// Neither an X server nor a compositor answers: the program runs without windows, serves the
// phone and ends on a quit signal as always.
TEST(OrvantaProgramSession, RunsWithoutWindowsInAWaylandSessionItCannotReach) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    SessionProgram program(
        home, log,
        {.environment = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY=no-such-compositor",
                         "XDG_SESSION_TYPE=wayland"}});
    const auto port = waitUntilListening(program, home);
    ASSERT_TRUE(port) << readTextFile(log);
    EXPECT_TRUE(testsupport::acceptsOnLoopback(*port));
    EXPECT_FALSE(program.waitForExit(0ms));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
    expectNoFaultReports(readTextFile(log));
}

// A compositor that hangs or hangs up: the phone server comes up and the log says what became of
// the windows, whatever the display does, and a quit signal ends the program in order, also while
// the GUI toolkit still waits on the display.
TEST(OrvantaProgramSession, ServesPhonesAndEndsInOrderWhateverTheCompositorDoes) {
    using Manner = testsupport::BrokenCompositor::Manner;
    const struct {
        const char* name;
        Manner manner;
        // The log line that says the windows were given up, or none when the toolkit itself
        // ends up waiting.
        const char* report;
        bool quitBeforeReport;
    } rows[] = {
        {"accepts and never answers, quit at once", Manner::silent, nullptr, true},
        {"accepts and never answers", Manner::silent, "did not answer within", false},
        {"closes at once", Manner::closesAtOnce, "closed the connection without answering", false},
        {"answers once, then hangs under the toolkit", Manner::answersFirstConnectionOnly, nullptr, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        fs::create_directories(home);
        // The child's runtime folder is its home.
        testsupport::BrokenCompositor compositor(home / "wayland-broken", row.manner);
        ASSERT_TRUE(compositor.listening());
        const auto log = folder.path() / "program.log";
        SessionProgram program(
            home, log,
            {.environment = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY=wayland-broken",
                             "XDG_SESSION_TYPE=wayland"}});
        const auto port = waitUntilListening(program, home);
        ASSERT_TRUE(port) << readTextFile(log);
        EXPECT_TRUE(testsupport::acceptsOnLoopback(*port));
        // The port is remembered a moment before the line is written.
        EXPECT_TRUE(logShows(log, "listening for phones on port " + std::to_string(*port)))
            << readTextFile(log);
        if (row.report && !row.quitBeforeReport) {
            EXPECT_TRUE(logShows(log, row.report));
            const auto text = readTextFile(log);
            EXPECT_NE(text.find(row.report), std::string::npos) << text;
            EXPECT_NE(text.find("the program runs without windows"), std::string::npos) << text;
        }
        if (row.manner == Manner::answersFirstConnectionOnly) {
            // The toolkit has connected and waits for an answer that never comes.
            for (auto deadline = std::chrono::steady_clock::now() + 30s;
                 compositor.connections() < 2 && std::chrono::steady_clock::now() < deadline;) {
                std::this_thread::sleep_for(50ms);
            }
            EXPECT_EQ(compositor.connections(), 2);
        }
        EXPECT_FALSE(program.waitForExit(0ms)) << readTextFile(log);
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
        const auto text = readTextFile(log);
        EXPECT_NE(text.find("received signal 15, terminating"), std::string::npos) << text;
        expectNoFaultReports(text);
        expectSettingsIntact(home);
    }
}

// A compositor that answers is the one the windows go through.
TEST(OrvantaProgramSession, ShowsItsWindowsThroughACompositorThatAnswers) {
    testsupport::Rig session("wayland-session.sh", {"--no-probes"});
    ORVANTA_REQUIRE_RIG(session);
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    const auto socket = session.value("XDG_RUNTIME_DIR") + "/" + session.value("WAYLAND_DISPLAY");
    SessionProgram program(
        home, log,
        {.environment = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY=" + socket,
                         "XDG_SESSION_TYPE=wayland",
                         "LSAN_OPTIONS=suppressions=" +
                             (testsupport::fixturesFolder() / "qt-wayland-leaks.supp").string()}});
    ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
    EXPECT_TRUE(logShows(log, "windowing platform:"));
    const auto text = readTextFile(log);
    EXPECT_NE(text.find("windowing platform: wayland"), std::string::npos) << text;
    EXPECT_EQ(text.find("the Wayland compositor at"), std::string::npos) << text;
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
    expectNoFaultReports(readTextFile(log));
}

// Whether the program showed its settings window on the accessibility bus of `rig`'s session: a
// screen reader, asking as the session lets it, finds the application and the window's frame. Asked
// once the program's `log` says the window was shown.
bool settingsWindowOnTheBus(const testsupport::Rig& rig, const fs::path& log) {
    const std::vector<std::string> reader{
        "/usr/bin/python3", (testsupport::fixturesFolder() / "accessible-tree.py").string(), "Orvanta"};
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + rig.value("BUS_ADDRESS"),
                                               "AT_SPI_BUS_ADDRESS=" + rig.value("ATSPI_BUS_ADDRESS"),
                                               "DISPLAY=" + rig.value("DISPLAY"),
                                               "HOME=" + rig.workFolder().string(), "PATH=/usr/bin:/bin"};
    if (!logShows(log, "delayed preferences window end")) return false;
    // The reader waits for the application itself; its window's objects may come a moment later.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto run = testsupport::runProgram(reader, environment, 15s);
        if (run.status == 0 && run.output.find("frame\tOrvanta Settings\t") != std::string::npos) return true;
        if (run.status != 0) return false;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// A screen reader finds the program at every start, whether the session names its accessibility
// bus in the environment or leaves it to the bus launcher: the program and the toolkit must agree
// on the bus before the toolkit starts, whatever the timing of its threads. Sessions run side by
// side, each with starts of both kinds in turn.
TEST(OrvantaProgramSession, AppearsOnTheAccessibilityBusAtEveryStart) {
    constexpr int sessions = 10;
    constexpr int startsPerSession = 5;
    std::vector<std::unique_ptr<testsupport::Rig>> rigs(sessions);
    {
        std::vector<std::thread> starting;
        for (auto& rig : rigs)
            starting.emplace_back([&rig] { rig = std::make_unique<testsupport::Rig>("atspi-session.sh"); });
        for (auto& thread : starting) thread.join();
    }
    for (const auto& rig : rigs) ORVANTA_REQUIRE_RIG(*rig);

    std::mutex lock;
    std::vector<std::string> missing;
    std::vector<std::thread> running;
    for (int session = 0; session < sessions; ++session) {
        running.emplace_back([&, session, rig = rigs[session].get()] {
            for (int start = 0; start < startsPerSession; ++start) {
                // Half the starts of the whole run each way.
                const bool sessionNamesTheBus = (session + start) % 2 == 1;
                testsupport::TemporaryDirectory folder;
                const auto home = folder.path() / "home";
                fs::create_directories(home);
                const auto log = folder.path() / "program.log";
                SessionProgram program(
                    home, log,
                    {.sessionBus = rig->value("BUS_ADDRESS"),
                     .environment = {"DISPLAY=" + rig->value("DISPLAY"), "QT_QPA_PLATFORM",
                                     sessionNamesTheBus
                                         ? "AT_SPI_BUS_ADDRESS=" + rig->value("ATSPI_BUS_ADDRESS")
                                         : std::string("AT_SPI_BUS_ADDRESS")}});
                const bool found = settingsWindowOnTheBus(*rig, log);
                program.signal(SIGTERM);
                const auto status = program.waitForExit(30s);
                const std::lock_guard guard(lock);
                if (!found)
                    missing.push_back(std::string(sessionNamesTheBus ? "named by the session: "
                                                                     : "found by the launcher: ") +
                                      readTextFile(log));
                EXPECT_EQ(status, 0) << readTextFile(log);
            }
        });
    }
    for (auto& thread : running) thread.join();
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << sessions * startsPerSession
                                 << " starts were not on the bus; the first: " << missing.front();
}

TEST(OrvantaProgramSession, ItsCommandLineAnswersWithoutStartingAnything) {
    const testsupport::QuickAnswer answers[] = {
        {{"--help"}, 0, "--help-all", ""},
        {{"-h"}, 0, "--debug", ""},
        // The toolkit's options as well, with what they take.
        {{"--help-all"}, 0, "--platformtheme <theme>", ""},
        {{"-style", "fusion", "--help-all"}, 0, "--stylesheet <file>", ""},
        {{"--version"}, 0, "Orvanta ", ""},
        {{"--no-such-option"}, 2, "", "Unknown option 'no-such-option'"},
        {{"stray-argument"}, 2, "", "Usage:"},
        {{"--debug", "--bogus"}, 2, "", "--help"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.arguments.back());
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        fs::create_directories(home);
        const auto run = testsupport::expectQuickAnswer(ORVANTA_EXECUTABLE, answer,
                                                        testsupport::childProgramEnvironment(home, {}));
        if (answer.status != 0) {
            EXPECT_TRUE(run.output.empty()) << run.output;
        }
        // The plain help leaves the toolkit's options out.
        const bool allHelp = std::ranges::find(answer.arguments, "--help-all") != answer.arguments.end();
        EXPECT_EQ(run.output.find("--platformtheme") != std::string::npos, allHelp) << run.output;
        // Nothing started: no settings, no lock, no log lines of the application.
        EXPECT_TRUE(fs::is_empty(home)) << fs::directory_iterator(home)->path();
        EXPECT_EQ(run.errors.find("org.velmark.orvanta"), std::string::npos) << run.errors;
    }
}

// The GUI toolkit's own options are the toolkit's to take, as in any program made with it: the
// program starts with them, and the toolkit reads them (it says so of a style it does not have).
TEST(OrvantaProgramSession, LeavesTheToolkitsOwnOptionsToIt) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto styleSheet = folder.path() / "plain.qss";
    std::ofstream(styleSheet) << "QWidget { }\n";
    const auto log = folder.path() / "program.log";
    SessionProgram program(home, log,
                           {.environment = {"JOURNAL_STREAM"},
                            .arguments = {"-style", "no-such-style", "-stylesheet", styleSheet.string(),
                                          "-platformtheme", "no-such-theme", "--reverse", "--debug"}});
    ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
    EXPECT_TRUE(logShows(log, "invalid style override 'no-such-style'"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
    expectNoFaultReports(readTextFile(log));
}

// Debug messages are left out unless asked for, by option or by the environment; every line
// carries its time and level.
TEST(OrvantaProgramSession, WritesDebugMessagesOnlyWhenAsked) {
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        bool debug;
    } rows[] = {
        {"not asked", {}, {"ORVANTA_DEBUG"}, false},
        {"by option", {"--debug"}, {"ORVANTA_DEBUG"}, true},
        {"by the environment", {}, {"ORVANTA_DEBUG=1"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        fs::create_directories(home);
        const auto log = folder.path() / "program.log";
        auto environment = row.environment;
        environment.push_back("JOURNAL_STREAM");
        SessionProgram program(home, log, {.environment = environment, .arguments = row.arguments});
        ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
        program.signal(SIGTERM);
        ASSERT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
        const auto text = readTextFile(log);
        EXPECT_EQ(text.find(" debug org.velmark.") != std::string::npos, row.debug) << text;
        EXPECT_NE(text.find(" notice org.velmark.orvanta:startup "), std::string::npos) << text;
    }
}

}  // namespace
