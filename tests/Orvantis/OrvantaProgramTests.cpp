// The built application as a user starts it: in a fresh home folder, without a display, listening
// on loopback only and advertising nothing on the network.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
#include "Support/TemporaryDirectory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child processes' environment: this one's, with the user's folders and display replaced.
std::vector<std::string> childEnvironment(const fs::path& home) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        for (const char* replaced :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY", "ORVANTA_INSTANCE",
              "ORVANTA_LOOPBACK_ONLY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR", "DBUS_SYSTEM_BUS_ADDRESS"}) {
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
    return variables;
}

class Program {
public:
    Program(const fs::path& home, const fs::path& log) {
        auto variables = childEnvironment(home);
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::string executable = ORVANTA_EXECUTABLE;
        char* argv[] = {executable.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // The exit status once the process has ended within `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(20ms);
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

}  // namespace
