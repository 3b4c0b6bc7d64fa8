// Sentrel: the root daemon that keeps the computer awake with its lid closed for Orvanta.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Sentrel/SentrelDaemon.hpp"

namespace {

// The running program's own path, to notice when an update replaces it.
std::filesystem::path ownExecutable(const char* argument0) {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    std::error_code error;
    auto absolute = std::filesystem::absolute(argument0 != nullptr ? argument0 : "", error);
    return absolute.lexically_normal();
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) return 1;
    auto settings = sentrel::SentrelSettings::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!settings) {
        std::fprintf(stderr, "Sentrel: unknown or incomplete option %s\n", settings.error().c_str());
        return 2;
    }
    sentrel::SentrelDaemon daemon(std::move(*settings), ownExecutable(argv[0]));
    return daemon.run();
}
