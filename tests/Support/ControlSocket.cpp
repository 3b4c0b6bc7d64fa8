/*
 * Makes one request per connection: connects, sends the command with a line feed, reads the reply
 * and closes.
 */
#include "Support/ControlSocket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

std::string askControlSocket(const std::string& socketPath, const std::string& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return "unreachable";
    }
    const std::string line = command + "\n";
    (void)::write(fd, line.data(), line.size());
    // Reading single bytes stops exactly at the line feed. End of stream or a read error also ends
    // the loop, so the answer may be partial or empty.
    std::string answer;
    char byte = 0;
    while (::read(fd, &byte, 1) == 1 && byte != '\n') answer += byte;
    ::close(fd);
    return answer;
}

}  // namespace testsupport
