#include "Platform/Linux/UnixPeerProcess.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <string>

namespace platform {

std::optional<UnixPeerProcess> unixPeerProcess(int socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        return std::nullopt;
    }
    return UnixPeerProcess{credentials.pid, credentials.uid};
}

bool runsExecutable(pid_t pid, const std::filesystem::path& expected) {
    if (pid <= 0 || expected.empty()) return false;
    struct stat running {};
    struct stat installed {};
    const std::string image = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(image.c_str(), &running) != 0 || ::stat(expected.c_str(), &installed) != 0) return false;
    return S_ISREG(installed.st_mode) && running.st_dev == installed.st_dev &&
           running.st_ino == installed.st_ino;
}

}  // namespace platform
