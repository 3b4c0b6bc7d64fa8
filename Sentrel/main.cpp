// Sentrel: the root daemon that keeps the computer awake with its lid closed for Orvanta.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Sentrel/SentrelDaemon.hpp"

namespace {

// The running program's own path, to notice when an update replaces it.
std::filesystem::path ownExecutable(const char* argument0) {
    char buffer[4096];
    // `readlink` adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
    std::error_code error;
    // Without a readable link, the program's name as called is resolved against the current
    // folder; the error code overload reports a failure there instead of throwing it.
    auto absolute = std::filesystem::absolute(argument0 != nullptr ? argument0 : "", error);
    return absolute.lexically_normal();
}

// Differs from the 1 returned without root rights or after a failed run.
constexpr int usageExitCode = 2;

void printUsage(std::FILE* stream) {
    std::fputs(
        "Usage: Sentrel [options]\n"
        "Keeps the computer awake with its lid closed while Orvanta asks for it. Runs as root;\n"
        "systemd starts it on demand through its socket.\n"
        "\n"
        "Options:\n"
        "  --socket=PATH          the socket to serve when systemd does not hand one over\n"
        "  --journal-root=FOLDER  where the folder of the recovery journal is made\n"
        "  --power-tool=PATH      the tool that changes the lid and sleep settings\n"
        "  --client=PATH          the only program allowed to call the daemon\n"
        "  --system-bus=ADDRESS   the system bus to reach logind on\n"
        "  --group=NAME           serve this group's members instead of the user at the seat\n"
        "  -h, --help             print this help and exit\n"
        "  --version              print the version and exit\n",
        stream);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Help and version are looked for in all arguments before parsing and before the root check,
    // so they work for any user and next to an unknown option; whichever comes first wins.
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (argument == "--version") {
            // The text is passed with its length because it need not end in a zero byte; printf
            // takes that length as an `int`.
            std::printf(
                "Sentrel %.*s (build %.*s)\n", static_cast<int>(sentrel::keepAwakeHelperVersion.size()),
                sentrel::keepAwakeHelperVersion.data(),
                static_cast<int>(sentrel::keepAwakeHelperBuild.size()), sentrel::keepAwakeHelperBuild.data());
            return 0;
        }
    }
    // Bad options are reported ahead of missing root rights, so a wrong command line gives status
    // 2 for any user.
    auto settings = sentrel::SentrelSettings::parse(arguments);
    if (!settings) {
        std::fprintf(stderr, "Sentrel: unknown option or option without a value: %s\n\n",
                     settings.error().c_str());
        printUsage(stderr);
        return usageExitCode;
    }
    // Tested before the daemon is built, so an ordinary user gets a clear message and status 1
    // with nothing touched.
    if (::geteuid() != 0) {
        std::fputs("Sentrel: must run as root; systemd starts it on demand for Orvanta\n", stderr);
        return 1;
    }
    sentrel::SentrelDaemon daemon(std::move(*settings), ownExecutable(argv[0]));
    return daemon.run();
}
