#include "Platform/Linux/XdgUrlOpener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace platform {

bool XdgUrlOpener::openUrl(std::string_view address) {
    return run(std::string(address));
}

bool XdgUrlOpener::openFile(const std::filesystem::path& file) {
    return run(file.string());
}

bool XdgUrlOpener::run(const std::string& argument) const {
    // "--" is not understood by xdg-open; an argument that looks like an option is refused
    // rather than passed on.
    if (argument.empty() || argument.front() == '-') return false;
    std::string program = program_;
    std::string value = argument;
    std::vector<char*> argv{program.data(), value.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
