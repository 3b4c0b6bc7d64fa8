/*
 * Spawns a sleep process whose file actions open the given files, then waits until /proc shows
 * that program running.
 */
#include "Support/FileHoldingProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

extern char** environ;

namespace testsupport {

FileHoldingProcess::FileHoldingProcess(const std::vector<std::pair<std::filesystem::path, int>>& files) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fd = 3;
    for (const auto& [file, flags] : files)
        posix_spawn_file_actions_addopen(&actions, fd++, file.c_str(), flags, 0644);
    char* arguments[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
    if (posix_spawn(&pid_, "/bin/sleep", &actions, nullptr, arguments, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The descriptors exist once the child runs its program.
    for (int i = 0; i < 400 && pid_ > 0; ++i) {
        // Until the exec, the child still bears this process's name. The loop gives up after 400
        // tries of 5 ms, about two seconds, without reporting it.
        std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "sleep") break;
        usleep(5000);
    }
}

FileHoldingProcess::~FileHoldingProcess() {
    stop();
}

void FileHoldingProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        // Forgetting the reaped pid makes a second `stop`, or the destructor after one, do
        // nothing.
        pid_ = -1;
    }
}

}  // namespace testsupport
