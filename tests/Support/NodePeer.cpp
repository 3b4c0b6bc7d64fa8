/*
 * Starts a Node.js script with its arguments as one JSON string, reads its standard output through
 * a pipe until that closes, and only then splits the text into events and reaps the child. The
 * lookups scan those events in the order they were printed. A run that could not start comes back
 * with no events and the default exit code, so callers should check that the peer is available
 * first.
 */
#include "Support/NodePeer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace testsupport {

std::filesystem::path peersFolder() {
    return std::filesystem::path(ORVANTA_TESTS_FOLDER) / "peers";
}

std::optional<nlohmann::json> NodePeerRun::first(std::string_view name) const {
    for (const auto& event : events) {
        // An event without the key reads as an empty name instead of throwing.
        if (event.value("event", "") == name) return event;
    }
    return std::nullopt;
}

std::vector<nlohmann::json> NodePeerRun::all(std::string_view name) const {
    std::vector<nlohmann::json> found;
    for (const auto& event : events) {
        if (event.value("event", "") == name) found.push_back(event);
    }
    return found;
}

std::optional<nlohmann::json> NodePeerRun::firstFor(std::string_view name, std::string_view target) const {
    for (const auto& event : events) {
        if (event.value("event", "") == name && event.value("target", "") == target) return event;
    }
    return std::nullopt;
}

std::optional<std::string> nodePeerUnavailableReason() {
    if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not on PATH";
    // The ws package stands for the whole npm install here; other packages are not checked.
    if (!std::filesystem::exists(peersFolder() / "node_modules" / "ws")) {
        return "the peers' npm packages are missing (run scripts/bootstrap)";
    }
    return std::nullopt;
}

NodePeerRun runNodePeer(const std::string& script, const nlohmann::json& arguments,
                        const std::function<void()>& whileWaiting) {
    NodePeerRun run;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output survives exec, while both original pipe ends close there
    // because of O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string path = (peersFolder() / script).string();
    const std::string json = arguments.dump();
    std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>(path.c_str()),
                            const_cast<char*>(json.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        return run;
    }

    std::string buffered;
    for (;;) {
        pollfd entry{output[0], POLLIN, 0};
        // With a callback the wait is at most 5 ms, so the caller's loop keeps turning; without
        // one, a 1000 ms wait that brings nothing simply starts again.
        const int ready = ::poll(&entry, 1, whileWaiting ? 5 : 1000);
        if (whileWaiting) whileWaiting();
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char chunk[4096];
        const auto count = ::read(output[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        // End of file arrives once no process holds the write end, which is why the parent closes
        // its own copy right after the spawn.
        if (count <= 0) break;
        buffered.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(output[0]);

    std::size_t start = 0;
    for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n', start)) {
        // Parsing with exceptions off yields a discarded value for a line that is not JSON, so a
        // peer's stray prints are dropped.
        auto parsed = nlohmann::json::parse(buffered.substr(start, end - start), nullptr, false);
        if (!parsed.is_discarded()) run.events.push_back(std::move(parsed));
        start = end + 1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A peer that a signal ended reports -1, just like one that never started.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace testsupport
