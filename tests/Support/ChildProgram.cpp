/*
 * Starts a program with a rewritten environment, redirects its output, and follows it until it
 * exits or is killed. The constructor builds the environment, applies the caller's changes on top
 * and spawns the child; `waitForExit` reaps it and keeps the status, which the destructor consults
 * before killing. The free functions find the port the program stored under its home folder, and
 * `waitUntilListening` polls for that port and for an early exit in turn.
 */
#include "Support/ChildProgram.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "Base/Json.hpp"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> childProgramEnvironment(const fs::path& home, const std::string& sessionBus) {
    std::vector<std::string> variables;
    // Inherited entries are dropped before the new ones are added, so no name appears twice.
    // DISPLAY, WAYLAND_DISPLAY and ORVANTA_INSTANCE are dropped and not set again.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const char* replacedName :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "DISPLAY", "WAYLAND_DISPLAY",
              "ORVANTA_INSTANCE", "ORVANTA_LOOPBACK_ONLY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR",
              "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
            replaced = replaced || name == replacedName;
        }
        if (!replaced) variables.push_back(text);
    }
    variables.push_back("HOME=" + home.string());
    variables.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    variables.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
    variables.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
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

ChildProgram::ChildProgram(const std::string& executable, const fs::path& home, const fs::path& log,
                           const Options& options) {
    auto variables = childProgramEnvironment(home, options.sessionBus);
    for (const auto& change : options.environment) {
        const auto name = change.substr(0, change.find('='));
        // Whole names are compared, so a change to HOME leaves HOMEPAGE alone. As this runs after
        // the defaults are in place, a change can override them too.
        std::erase_if(variables, [&](const std::string& variable) {
            return variable.substr(0, variable.find('=')) == name;
        });
        if (change.find('=') != std::string::npos) variables.push_back(change);
    }
    // These pointers lead into the strings of `variables`, which must stay unchanged until the
    // spawn is done; `argv` depends on `arguments` in the same way.
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = executable;
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int output[2] = {-1, -1};
    // Both pipe ends close on exec, so the child keeps only the copies on its standard streams.
    // Once this process closes its own ends below, nobody can read, and the child's writes fail
    // with EPIPE or raise SIGPIPE.
    if (options.outputToClosedPipe && ::pipe2(output, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Duplicating the descriptor, rather than opening the log twice, gives both streams one
        // file offset, so they do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // The child inherits the umask; callers start one program at a time.
    const mode_t previousMask = ::umask(0);
    ::umask(options.umask.value_or(previousMask));
    // posix_spawn reports failure through its return value and may leave the pid unspecified, so
    // it is set back to -1 for `started`.
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    ::umask(previousMask);
    posix_spawn_file_actions_destroy(&actions);
    if (output[0] >= 0) {
        ::close(output[0]);
        ::close(output[1]);
    }
}

ChildProgram::~ChildProgram() {
    // Once a status is stored, the child has been reaped and its pid may belong to another
    // process, so it must not be signalled here.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProgram::signal(int number) const {
    ::kill(pid_, number);
}

std::optional<int> ChildProgram::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        // The child is checked before the deadline, which is why a limit of zero still looks once.
        // It can be reaped only once, so later calls answer from `status_`.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        } else {
            break;
        }
    }
    return status_;
}

std::string readTextFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<int> rememberedListenerPort(const fs::path& home) {
    const auto parsed =
        base::parseJson(readTextFile(home / ".config/Orvanta/defaults/org.velmark.Orvanta.json"));
    // A missing file reads as empty text; whatever does not parse to an object counts as no port
    // yet, so a polling caller can simply try again.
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

std::optional<int> waitUntilListening(ChildProgram& program, const fs::path& home) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
        // The port is looked for before the exit, so a stored port is returned even if the program
        // has since ended. One left in `home` by an earlier run would be returned at once.
        if (const auto port = rememberedListenerPort(home)) return port;
        if (program.waitForExit(0ms)) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

}  // namespace testsupport
