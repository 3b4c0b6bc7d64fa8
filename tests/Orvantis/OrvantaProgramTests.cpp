// The built application as a user starts it: in a fresh home folder, without a display, listening
// on loopback only and advertising nothing on the network.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Json.hpp"
#include "Support/ChildProgram.hpp"
#include "Support/NodePeer.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built application, started in `home` with its output in `log`.
class Program : public testsupport::ChildProgram {
public:
    Program(const fs::path& home, const fs::path& log) : ChildProgram(ORVANTA_EXECUTABLE, home, log) {}
    Program(const fs::path& home, const fs::path& log, const Options& options)
        : ChildProgram(ORVANTA_EXECUTABLE, home, log, options) {}
};

using testsupport::acceptsOnLoopback;
using testsupport::readTextFile;
using testsupport::rememberedListenerPort;
using testsupport::waitUntilListening;

// Uses lstat, so a symbolic link reports its own mode and not its target's. A path that cannot be
// read gives 0, which matches neither 0700 nor 0600, so a missing entry fails the comparison in
// the umask test. The mask keeps the setuid, setgid and sticky bits, so a stray one shows up as
// well.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

TEST(OrvantaProgram, StartsListensRefusesASecondCopyAndEndsCleanlyOnSigterm) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);

    Program first(home, folder.path() / "first.log");
    ASSERT_TRUE(first.started());
    std::optional<int> port;
    // Polls by hand because each round also checks that the process is alive: a start that fails
    // ends the test at once with its log, not after the full 30 seconds.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !port && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        port = rememberedListenerPort(home);
        ASSERT_FALSE(first.waitForExit(0ms)) << readTextFile(folder.path() / "first.log");
    }
    ASSERT_TRUE(port) << readTextFile(folder.path() / "first.log");
    EXPECT_TRUE(acceptsOnLoopback(*port));

    // Shares the first copy's home, which is what makes it a duplicate, but has its own log so
    // that the message looked for below can only be its own.
    Program second(home, folder.path() / "second.log");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitForExit(30s), 0);
    EXPECT_NE(readTextFile(folder.path() / "second.log").find("duplicate instance will exit"),
              std::string::npos);
    // A zero wait just asks whether the process has ended. The result holds a status only after an
    // exit, so even an exit with 0 would count as true here and fail the check.
    EXPECT_FALSE(first.waitForExit(0ms));

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(10s), 0) << readTextFile(folder.path() / "first.log");
    EXPECT_FALSE(acceptsOnLoopback(*port));
}

// A stranger floods the listener with idle connections; a quit signal in the middle of the flood,
// or after it, still ends the program in order, with nothing of the accepted sockets run after
// the transport is gone.
TEST(OrvantaProgram, EndsInOrderOnSigtermDuringAndAfterAnIdleFlood) {
    if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    for (const bool duringFlood : {true, false}) {
        SCOPED_TRACE(duringFlood ? "during the flood" : "after the flood");
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        fs::create_directories(home);
        const auto log = folder.path() / "program.log";
        Program program(home, log);
        const auto port = waitUntilListening(program, home);
        ASSERT_TRUE(port) << readTextFile(log);

        // Written by the flood thread and read only after the join, so it needs no lock.
        testsupport::NodePeerRun run;
        // Until this thread is joined, nothing may leave the scope early: destroying a joinable
        // std::thread calls std::terminate. That is why both branches use EXPECT and not ASSERT.
        std::thread flood([&] {
            run = testsupport::runNodePeer("idle-flood.mjs", {{"port", *port},
                                                              {"ratePerSecond", 1000},
                                                              {"durationMs", 2500},
                                                              {"maximumConnections", 1000000},
                                                              {"timeoutMs", 20000}});
        });
        if (duringFlood) {
            // Falls inside the 2500 ms flood, with about a second of it still to come when the
            // signal is sent.
            std::this_thread::sleep_for(1500ms);
            program.signal(SIGTERM);
            // Waits for the exit before joining, so the shutdown runs against connections that are
            // still arriving. The status is kept and judged after the join.
            const auto status = program.waitForExit(30s);
            flood.join();
            EXPECT_EQ(status, 0) << readTextFile(log);
        } else {
            flood.join();
            program.signal(SIGTERM);
            EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
        }
        // Without the peer's own report of a flood, a clean exit would prove nothing about
        // behaviour under load.
        EXPECT_TRUE(run.first("flood")) << nlohmann::json(run.events).dump();
        // The exit status alone is not enough: the undefined behaviour sanitizer by default prints
        // "runtime error" and lets the program go on, so the log is searched too. A build without
        // sanitizers passes this part trivially.
        const auto text = readTextFile(log);
        for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer"})
            EXPECT_EQ(text.find(report), std::string::npos) << text;
    }
}

TEST(OrvantaProgram, OfCopiesStartedAtTheSameMomentExactlyOneStays) {
    // Which copy wins depends on timing, so the race is run several times, with two copies and
    // with five, each time in a fresh home.
    for (const int copies : {2, 2, 2, 5, 5}) {
        SCOPED_TRACE(copies);
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        fs::create_directories(home);
        std::vector<std::unique_ptr<Program>> programs;
        for (int index = 0; index < copies; ++index) {
            programs.push_back(
                std::make_unique<Program>(home, folder.path() / ("copy" + std::to_string(index) + ".log")));
        }
        // Those that defer end by themselves, with success; the one that stays is left running.
        const auto stillRunning = [&] {
            // Asks every copy again on each call, so a copy that ended with a status other than 0
            // is reported whenever it is seen.
            std::vector<Program*> running;
            for (auto& program : programs) {
                if (const auto status = program->waitForExit(0ms)) {
                    EXPECT_EQ(*status, 0);
                } else {
                    running.push_back(program.get());
                }
            }
            return running;
        };
        auto running = stillRunning();
        testsupport::pollUntil(
            [&] {
                // Stops at one or none. If every copy gave way, the poll ends immediately and the
                // size check below reports it, instead of waiting out the 60 seconds.
                running = stillRunning();
                return running.size() <= 1;
            },
            60s, 50ms);
        ASSERT_EQ(running.size(), 1u);
        ASSERT_TRUE(waitUntilListening(*running[0], home));
        // Compares the pointers from a fresh query with the earlier ones, so it fails if the
        // survivor ended while its port was being awaited.
        EXPECT_EQ(stillRunning(), running) << "the one that stays is the one that listens";
        running[0]->signal(SIGTERM);
        EXPECT_EQ(running[0]->waitForExit(30s), 0);
    }
}

TEST(OrvantaProgram, AHangUpEndsTheProgramInOrder) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    Program program(home, log);
    ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
    // Unhandled, SIGHUP would kill the process; the status 0 and the log line with its number, 1,
    // show that the program handled it.
    program.signal(SIGHUP);
    EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
    EXPECT_NE(readTextFile(log).find("received signal 1, terminating"), std::string::npos)
        << readTextFile(log);
}

TEST(OrvantaProgram, SignalsADesktopMaySendWithoutMeaningQuitDoNotEndIt) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    Program program(home, log);
    ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
    // The default action of each of these signals is to end the process, so surviving means the
    // program deals with them. Each gets half a second to show an effect before the next is sent.
    for (const int number : {SIGUSR1, SIGUSR2, SIGALRM}) {
        program.signal(number);
        EXPECT_FALSE(program.waitForExit(500ms)) << number << readTextFile(log);
    }
    program.signal(SIGQUIT);
    EXPECT_EQ(program.waitForExit(30s), 0) << "a quit signal ends it in order" << readTextFile(log);
}

TEST(OrvantaProgram, ASecondLaunchBringsTheFirstForwardOverTheSessionBus) {
    // Declared before both programs and therefore destroyed after them, so the bus outlives its
    // users.
    testsupport::Rig bus("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bus);
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto firstLog = folder.path() / "first.log";
    Program first(home, firstLog, {.sessionBus = bus.value("BUS_ADDRESS")});
    ASSERT_TRUE(waitUntilListening(first, home)) << readTextFile(firstLog);

    const auto secondLog = folder.path() / "second.log";
    Program second(home, secondLog, {.sessionBus = bus.value("BUS_ADDRESS")});
    EXPECT_EQ(second.waitForExit(30s), 0) << readTextFile(secondLog);
    // The first copy writes its line in its own time, possibly after the second has already
    // exited, so the log is polled and not read once.
    const bool broughtForward = testsupport::pollUntil(
        [&] { return readTextFile(firstLog).find("brought forward by another launch") != std::string::npos; },
        10s, 50ms);
    EXPECT_TRUE(broughtForward) << readTextFile(firstLog);
    EXPECT_FALSE(first.waitForExit(0ms));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(30s), 0) << readTextFile(firstLog);
}

TEST(OrvantaProgram, KeepsRunningWhenNobodyReadsItsOutputAnyMore) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. The
    // output is lost here, so the checks below have no log to print.
    Program program(home, folder.path() / "unused.log", {.outputToClosedPipe = true});
    ASSERT_TRUE(waitUntilListening(program, home));
    EXPECT_FALSE(program.waitForExit(0ms));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(30s), 0);
}

TEST(OrvantaProgram, AConfigurationThatIsNotARegularFileIsSetAsideWithoutHanging) {
    // Both kinds can stall a plain read: opening a FIFO for reading blocks until a writer comes,
    // and /dev/zero never reaches an end. The makers return void because ASSERT_EQ requires it.
    const struct {
        const char* name;
        void (*make)(const fs::path& config);
    } rows[] = {
        {"FIFO", [](const fs::path& config) { ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0); }},
        {"link to /dev/zero", [](const fs::path& config) { fs::create_symlink("/dev/zero", config); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TemporaryDirectory folder;
        const auto home = folder.path() / "home";
        const auto config = home / ".local/share/Orvanta/config.json";
        fs::create_directories(config.parent_path());
        row.make(config);
        const auto log = folder.path() / "program.log";
        Program program(home, log);
        ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
        // symlink_status looks at the entry itself, so a link left in place would not pass as a
        // regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(home / ".local/share/Orvanta/config.json.unreadable")));
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(30s), 0) << readTextFile(log);
    }
}

TEST(OrvantaProgram, ItsFoldersAndFilesArePrivateWhateverTheUmask) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    // With a umask of 0 nothing is masked: a file created with 0666 stays 0666. Private modes can
    // then only come from the program itself.
    Program program(home, log, {.umask = 0});
    ASSERT_TRUE(waitUntilListening(program, home)) << readTextFile(log);
    program.signal(SIGTERM);
    // The program must have ended before the walk below, so that no file appears or vanishes
    // during it.
    ASSERT_EQ(program.waitForExit(30s), 0) << readTextFile(log);

    std::size_t files = 0;
    for (const auto& top : {home / ".local/share/Orvanta", home / ".config/Orvanta"}) {
        EXPECT_EQ(modeOf(top), 0700u) << top;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const bool folderEntry = entry.is_directory();
            EXPECT_EQ(modeOf(entry.path()), folderEntry ? 0700u : 0600u) << entry.path();
            // Counts files only, so that folders left empty cannot satisfy the mode checks without
            // anything having been checked.
            files += folderEntry ? 0 : 1;
        }
    }
    EXPECT_GE(files, 3u) << "the configuration, the defaults and the lock";
    // The test created only the home folder, so these parents were made after the start and must
    // be just as private.
    for (const auto& parent : {home / ".local", home / ".local/share", home / ".config"})
        EXPECT_EQ(modeOf(parent), 0700u) << parent;
}

}  // namespace
