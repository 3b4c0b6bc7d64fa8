/*
 * Runs a program with its output streams sent to files in a temporary folder, polls for its end
 * until a deadline, and reads the files back before the folder goes away. The expectation helper
 * builds on this and reports mismatches through GoogleTest without stopping the test.
 */
#include "Support/ProgramRun.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "Support/ChildProgram.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

using namespace std::chrono_literals;

ProgramRun runProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      std::chrono::milliseconds limit) {
    TemporaryDirectory folder;
    const auto outputFile = folder.path() / "output";
    const auto errorFile = folder.path() / "errors";
    // The spawn call takes pointers to writable characters, so the arrays point into these copies.
    // The copies must not change until the spawn has returned, and each array ends with a null
    // pointer.
    std::vector<std::string> argumentCopies = arguments;
    std::vector<std::string> environmentCopies = environment;
    std::vector<char*> argv;
    for (auto& argument : argumentCopies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environmentCopies) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An empty standard input means that a program which reads it sees end of file instead of
    // waiting on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    ProgramRun run;
    // Unlike posix_spawnp, this call does not search PATH, so the first argument must be a path to
    // the program. On failure the run returns with no status and empty texts.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) return run;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool killed = false;
    // WNOHANG makes waitpid return 0 while the child still runs, which leaves room for the
    // deadline check between waits.
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // A program that ends with exit(3) gives 3, and one ended by SIGKILL (9) from elsewhere gives
    // 128 + 9 = 137. A run killed at the limit keeps no status.
    if (!killed) run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = readTextFile(outputFile);
    run.errors = readTextFile(errorFile);
    return run;
}

ProgramRun expectQuickAnswer(const std::string& program, const QuickAnswer& answer,
                             const std::vector<std::string>& environment) {
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), answer.arguments.begin(), answer.arguments.end());
    auto run = runProgram(arguments, environment);
    EXPECT_EQ(run.status, answer.status) << run.output << run.errors;
    EXPECT_NE(run.output.find(answer.output), std::string::npos) << run.output;
    EXPECT_NE(run.errors.find(answer.errors), std::string::npos) << run.errors;
    return run;
}

}  // namespace testsupport
