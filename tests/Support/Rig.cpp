/*
 * Starts a fixture script under bash and reads its standard output line by line, storing settings
 * until the script announces that it is ready, ends, or runs out of time. Construction does not
 * throw for a rig that fails to start: it records a reason and stays not ready. Stopping first
 * asks the script to terminate, so that it can shut its servers down, and turns to killing the
 * process group if that takes too long. The work folder is removed after the stop, when the
 * servers should no longer be using it.
 */
#include "Support/Rig.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace testsupport {

namespace {

std::string lastLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    return last;
}

// Waits for the child without blocking forever: true once it has been reaped.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // An error other than an interruption, such as there being no such child, also counts as
        // done, because nothing is left to wait for.
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        // The limit is tested after the wait, so even a zero limit checks the child once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(10'000);
    }
}

}  // namespace

std::filesystem::path fixturesFolder() {
    return std::filesystem::path(ORVANTA_TESTS_FOLDER) / "fixtures";
}

bool rigsAreRequired() {
    const char* strict = std::getenv("ORVANTA_STRICT_SKIPS");
    return strict != nullptr && std::string(strict) == "1";
}

Rig::Rig(const std::string& script, const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-rig-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern holds the real path only after success.
    // On failure work_ stays empty and the destructor has nothing to remove.
    if (::mkdtemp(pattern.data()) == nullptr) {
        reason_ = "cannot create the rig's work folder";
        return;
    }
    work_ = pattern;

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        reason_ = "cannot create a pipe for the rig";
        return;
    }
    // Errors go to a file, so they cannot fill a pipe that nobody reads, and their last line can
    // explain a failed start.
    const std::string errorLog = (work_ / "rig.stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that stopping it can never reach the test itself.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 gives the child a new group whose number is its own process id; stop() relies on
    // this when it signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);

    const std::string path = (fixturesFolder() / script).string();
    std::vector<std::string> words{"bash", path, work_.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "bash", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        // A failed spawn may leave the process id unspecified, and -1 turns stop() into a no-op.
        pid_ = -1;
        reason_ = "cannot start " + script;
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffered;
    bool ended = false;
    while (!ready_ && !ended) {
        // Each pass waits only for the time that remains, so a script that keeps printing cannot
        // extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{output[0], POLLIN, 0};
        const int polled = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char chunk[1024];
        const auto count = ::read(output[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ended = true;
        } else {
            buffered.append(chunk, static_cast<std::size_t>(count));
        }
        // A read may end in the middle of a line. Only complete lines are taken out here; the rest
        // stays buffered until more bytes arrive.
        for (auto end = buffered.find('\n'); end != std::string::npos; end = buffered.find('\n')) {
            const std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 1);
            if (line == "READY") {
                ready_ = true;
                break;
            }
            // The split is at the first equals sign, so "A=b=c" stores "b=c" under "A". Lines
            // without one are ignored, and a repeated key keeps its last value.
            if (const auto equals = line.find('='); equals != std::string::npos) {
                values_[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
    }
    ::close(output[0]);
    // The read end is closed by now, so a script must not count on printing to standard output
    // after READY.
    if (ready_) return;

    // Read before stop(), as the script's shutdown could add lines of its own that would hide the
    // cause.
    const std::string said = lastLine(errorLog);
    reason_ =
        script + (ended ? " ended early" : " was not ready in time") + (said.empty() ? "" : ": " + said);
    stop();
}

Rig::~Rig() {
    stop();
    if (!work_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }
}

std::string Rig::value(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

void Rig::stop() {
    // This makes a second call harmless, and it also keeps kill() from getting 0 or -1, which
    // address whole sets of processes instead of one child.
    if (pid_ <= 0) return;
    // The rig script stops the servers it started by their process ids when it is terminated.
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!reapWithin(pid_, std::chrono::seconds(10), status)) {
        ::kill(-pid_, SIGKILL);
        // The negative number above reaches every process still in the rig's group, and this wait
        // then collects the script itself.
        reapWithin(pid_, std::chrono::seconds(5), status);
    }
    pid_ = -1;
}

}  // namespace testsupport
