// The built application as a user starts it: in a fresh home folder, without a display, listening
// on loopback only and advertising nothing on the network.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Json.hpp"
#include "Support/NodePeer.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child processes' environment: this one's, with the user's folders and display replaced.
std::vector<std::string> childEnvironment(const fs::path& home, const std::string& sessionBus) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        for (const char* replaced :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "ORVANTA_INSTANCE",
              "ORVANTA_LOOPBACK_ONLY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "DBUS_SYSTEM_BUS_ADDRESS",
              "DBUS_SESSION_BUS_ADDRESS"}) {
            if (name == replaced) goto skip;
        }
        variables.push_back(text);
    skip:;
    }
    variables.push_back("HOME=" + home.string());
    variables.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    variables.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    variables.push_back("XDG_RUNTIME_DIR=" + home.string());
    variables.push_back("ORVANTA_LOOPBACK_ONLY=1");
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    // No system bus: the program must neither take the machine's sleep hold nor follow its power.
    variables.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (home / "no-system-bus").string());
    // Nor reach the user's session bus, where it would take the application's name.
    variables.push_back("DBUS_SESSION_BUS_ADDRESS=" + (sessionBus.empty()
                                                           ? "unix:path=" + (home / "no-session-bus").string()
                                                           : sessionBus));
    return variables;
}

class Program {
public:
    struct Options {
        std::optional<mode_t> umask{};
        // Standard output and error go to a pipe whose reading end is already closed.
        bool outputToClosedPipe = false;
        // The session bus to reach; none when empty.
        std::string sessionBus{};
    };

    Program(const fs::path& home, const fs::path& log) : Program(home, log, Options{}) {}
    Program(const fs::path& home, const fs::path& log, const Options& options) {
        auto variables = childEnvironment(home, options.sessionBus);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string executable = ORVANTA_EXECUTABLE;
        char* argv[] = {executable.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int output[2] = {-1, -1};
        if (options.outputToClosedPipe && ::pipe2(output, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
            posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        // The child inherits the umask; the tests run one at a time in this process.
        const mode_t previousMask = ::umask(0);
        ::umask(options.umask.value_or(previousMask));
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        ::umask(previousMask);
        posix_spawn_file_actions_destroy(&actions);
        if (output[0] >= 0) {
            ::close(output[0]);
            ::close(output[1]);
        }
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once the process has ended within `limit`; a limit of zero looks once.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            } else {
                break;
            }
        }
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port the listener remembered in the user defaults once it was ready.
std::optional<int> rememberedPort(const fs::path& home) {
    const auto parsed = base::parseJson(readText(home / ".config/Orvanta/defaults/org.velmark.Orvanta.json"));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    for (const auto& [key, value] : parsed->items()) {
        if (key.starts_with("secureControl.rememberedPort.") && value.is_number_integer())
            return value.get<int>();
    }
    return std::nullopt;
}

bool acceptsOnLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// Waits until the program's listener is ready, as its remembered port shows; nullopt when it ended
// first or took too long.
std::optional<int> waitUntilListening(Program& program, const fs::path& home) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
        if (const auto port = rememberedPort(home)) return port;
        if (program.waitForExit(0ms)) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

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
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !port && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        port = rememberedPort(home);
        ASSERT_FALSE(first.waitForExit(0ms)) << readText(folder.path() / "first.log");
    }
    ASSERT_TRUE(port) << readText(folder.path() / "first.log");
    EXPECT_TRUE(acceptsOnLoopback(*port));

    Program second(home, folder.path() / "second.log");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.waitForExit(30s), 0);
    EXPECT_NE(readText(folder.path() / "second.log").find("duplicate instance will exit"), std::string::npos);
    EXPECT_FALSE(first.waitForExit(0ms));

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(10s), 0) << readText(folder.path() / "first.log");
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
        ASSERT_TRUE(port) << readText(log);

        testsupport::NodePeerRun run;
        std::thread flood([&] {
            run = testsupport::runNodePeer("idle-flood.mjs", {{"port", *port},
                                                              {"ratePerSecond", 1000},
                                                              {"durationMs", 2500},
                                                              {"maximumConnections", 1000000},
                                                              {"timeoutMs", 20000}});
        });
        if (duringFlood) {
            std::this_thread::sleep_for(1500ms);
            program.signal(SIGTERM);
            const auto status = program.waitForExit(30s);
            flood.join();
            EXPECT_EQ(status, 0) << readText(log);
        } else {
            flood.join();
            program.signal(SIGTERM);
            EXPECT_EQ(program.waitForExit(30s), 0) << readText(log);
        }
        EXPECT_TRUE(run.first("flood")) << nlohmann::json(run.events).dump();
        const auto text = readText(log);
        for (const char* report : {"runtime error", "AddressSanitizer", "LeakSanitizer"})
            EXPECT_EQ(text.find(report), std::string::npos) << text;
    }
}

TEST(OrvantaProgram, OfCopiesStartedAtTheSameMomentExactlyOneStays) {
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
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             running.size() > 1 && std::chrono::steady_clock::now() < deadline; running = stillRunning()) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(running.size(), 1u);
        ASSERT_TRUE(waitUntilListening(*running[0], home));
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
    ASSERT_TRUE(waitUntilListening(program, home)) << readText(log);
    program.signal(SIGHUP);
    EXPECT_EQ(program.waitForExit(30s), 0) << readText(log);
    EXPECT_NE(readText(log).find("received signal 1, terminating"), std::string::npos) << readText(log);
}

TEST(OrvantaProgram, SignalsADesktopMaySendWithoutMeaningQuitDoNotEndIt) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    Program program(home, log);
    ASSERT_TRUE(waitUntilListening(program, home)) << readText(log);
    for (const int number : {SIGUSR1, SIGUSR2, SIGALRM}) {
        program.signal(number);
        EXPECT_FALSE(program.waitForExit(500ms)) << number << readText(log);
    }
    program.signal(SIGQUIT);
    EXPECT_EQ(program.waitForExit(30s), 0) << "a quit signal ends it in order" << readText(log);
}

TEST(OrvantaProgram, ASecondLaunchBringsTheFirstForwardOverTheSessionBus) {
    testsupport::Rig bus("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bus);
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto firstLog = folder.path() / "first.log";
    Program first(home, firstLog, {.sessionBus = bus.value("BUS_ADDRESS")});
    ASSERT_TRUE(waitUntilListening(first, home)) << readText(firstLog);

    const auto secondLog = folder.path() / "second.log";
    Program second(home, secondLog, {.sessionBus = bus.value("BUS_ADDRESS")});
    EXPECT_EQ(second.waitForExit(30s), 0) << readText(secondLog);
    bool broughtForward = false;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !broughtForward && std::chrono::steady_clock::now() < deadline;) {
        broughtForward = readText(firstLog).find("brought forward by another launch") != std::string::npos;
        if (!broughtForward) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(broughtForward) << readText(firstLog);
    EXPECT_FALSE(first.waitForExit(0ms));
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(30s), 0) << readText(firstLog);
}

TEST(OrvantaProgram, KeepsRunningWhenNobodyReadsItsOutputAnyMore) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    Program program(home, folder.path() / "unused.log", {.outputToClosedPipe = true});
    ASSERT_TRUE(waitUntilListening(program, home));
    EXPECT_FALSE(program.waitForExit(0ms));
    program.signal(SIGTERM);
    EXPECT_EQ(program.waitForExit(30s), 0);
}

TEST(OrvantaProgram, AConfigurationThatIsNotARegularFileIsSetAsideWithoutHanging) {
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
        ASSERT_TRUE(waitUntilListening(program, home)) << readText(log);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(home / ".local/share/Orvanta/config.json.unreadable")));
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(30s), 0) << readText(log);
    }
}

TEST(OrvantaProgram, ItsFoldersAndFilesArePrivateWhateverTheUmask) {
    testsupport::TemporaryDirectory folder;
    const auto home = folder.path() / "home";
    fs::create_directories(home);
    const auto log = folder.path() / "program.log";
    Program program(home, log, {.umask = 0});
    ASSERT_TRUE(waitUntilListening(program, home)) << readText(log);
    program.signal(SIGTERM);
    ASSERT_EQ(program.waitForExit(30s), 0) << readText(log);

    std::size_t files = 0;
    for (const auto& top : {home / ".local/share/Orvanta", home / ".config/Orvanta"}) {
        EXPECT_EQ(modeOf(top), 0700u) << top;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const bool folderEntry = entry.is_directory();
            EXPECT_EQ(modeOf(entry.path()), folderEntry ? 0700u : 0600u) << entry.path();
            files += folderEntry ? 0 : 1;
        }
    }
    EXPECT_GE(files, 3u) << "the configuration, the defaults and the lock";
    for (const auto& parent : {home / ".local", home / ".local/share", home / ".config"})
        EXPECT_EQ(modeOf(parent), 0700u) << parent;
}

}  // namespace
