/*
 * Builds a small fake desktop in a temporary folder, where a shell script is registered as the
 * default handler for the given URL schemes. A program run with the matching environment opens its
 * links through that script, which logs the address and its process id to two files. The queries
 * read those files afresh on each call, so a test can wait for a link to be opened and then check
 * or end the handler.
 */
#include "Support/UrlHandlerDesktop.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

std::vector<std::string> urlHandlerLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

UrlHandlerDesktop::UrlHandlerDesktop(const std::vector<std::string>& schemes) {
    const auto& root = folder_.path();
    std::filesystem::create_directories(root / "data" / "applications");
    std::filesystem::create_directories(root / "config");
    // The script's exec keeps the shell's process id, so the recorded number also names the
    // sleeping process.
    const auto handler = root / "handler";
    // Records the address, then its own process identifier once the address is written, and
    // stays up like a browser window would.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root / "addresses").string()
                           << "'\necho $$ >> '" << (root / "processes").string() << "'\nexec sleep 60\n";
    // The desktop entry runs this file directly, so it needs the execute permission.
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    std::string mimeTypes;
    // For http and https this gives "x-scheme-handler/http;x-scheme-handler/https;", each entry
    // closed by a semicolon.
    for (const auto& scheme : schemes) mimeTypes += "x-scheme-handler/" + scheme + ";";
    std::ofstream(root / "data" / "applications" / "orvanta-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << handler.string()
        << " %u\nMimeType=" << mimeTypes << "\nTerminal=false\n";
    std::ofstream list(root / "config" / "mimeapps.list");
    list << "[Default Applications]\n";
    for (const auto& scheme : schemes)
        list << "x-scheme-handler/" << scheme << "=orvanta-test-browser.desktop\n";
}

UrlHandlerDesktop::~UrlHandlerDesktop() {
    // Members outlive the destructor's body, so the process list can still be read here.
    for (const pid_t process : handlerProcesses()) ::kill(process, SIGTERM);
}

std::vector<std::string> UrlHandlerDesktop::environment() const {
    // Both the user and the system search paths point into the test folder, which keeps the
    // machine's own desktop entries and defaults out of the lookup.
    const auto& root = folder_.path();
    return {"XDG_DATA_HOME=" + (root / "data").string(),
            "XDG_DATA_DIRS=" + (root / "data").string(),
            "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_CONFIG_DIRS=" + (root / "config").string(),
            "XDG_CURRENT_DESKTOP=",
            "BROWSER=",
            "HOME=" + root.string()};
}

std::vector<std::string> UrlHandlerDesktop::handled() const {
    return urlHandlerLines(folder_.path() / "addresses");
}

std::optional<std::string> UrlHandlerDesktop::waitForAddress(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The process line follows the address, so a handler seen here has written it whole.
        if (!handlerProcesses().empty()) {
            const auto addresses = handled();
            if (!addresses.empty()) return addresses.front();
        }
        // The check comes after the look at the files, so even a zero limit looks once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Handlers that have already ended stay in this list; isRunning() tells them apart.
std::vector<pid_t> UrlHandlerDesktop::handlerProcesses() const {
    std::vector<pid_t> processes;
    for (const auto& line : urlHandlerLines(folder_.path() / "processes"))
        processes.push_back(std::stoi(line));
    return processes;
}

bool UrlHandlerDesktop::isRunning(pid_t process) {
    // Signal 0 delivers nothing and only tests whether the process can be signalled.
    if (::kill(process, 0) != 0) return false;
    // A finished child of nobody's that has not been reaped yet is not running either.
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name in parentheses may itself hold spaces or parentheses, so the search runs
    // from the end. In "42 (sh) Z 1" the last parenthesis is at index 6 and the state letter at 8;
    // Z marks a zombie.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace testsupport
