// Real /bin/sh children through the bounded runner: caps, time-outs, stubborn children and
// descendants, start failures, exit statuses and cancellation.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Support/PollUntil.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::BoundedProcessCancellation;
using platform::BoundedProcessOutput;
using platform::BoundedProcessRequest;
using platform::PosixBoundedProcessRunner;

// The script travels as one argument after -c, so the shell parses it whole. The closing nullptr
// leaves the request without a cancellation token; a test that needs one assigns it afterwards.
BoundedProcessRequest shell(std::string script, double timeout = 10, std::int64_t stdoutLimit = 4096,
                            std::int64_t stderrLimit = 65536) {
    return BoundedProcessRequest{"/bin/sh", {"-c", std::move(script)}, timeout, stdoutLimit, stderrLimit,
                                 nullptr};
}

// The steady clock keeps an adjustment of the system time from stretching or shrinking a measured
// run.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A process that no longer exists, or only as a zombie nobody has reaped yet.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A process that has been reaped has no stat file, so the failed read is itself the answer.
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may contain spaces or a closing parenthesis, so
    // the last one is searched for. In "123 (sleep) Z 1" it is at index 10 and the state letter at
    // 12.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(PosixBoundedProcessRunner, OutputCapsAcceptTheLimitAndRefuseOneByteMore) {
    struct Case {
        const char* name;
        const char* script;
        std::int64_t stdoutLimit;
        std::int64_t stderrLimit;
        bool answered;
        std::size_t bytes = 0;  // standard output plus standard error when answered
    };
    // The scripts that go one byte over then sleep for 20 seconds, so a quick return can only come
    // from the cap. The 300000 bytes exceed a pipe's usual 64 KiB: unless the runner reads while
    // the child runs, head blocks on its write until the time-out.
    const Case cases[] = {
        {"stdout at its limit", "head -c 4096 /dev/zero", 4096, 10, true, 4096},
        {"stdout one over", "head -c 4097 /dev/zero; sleep 20", 4096, 10, false},
        {"stderr at its limit", "head -c 10 /dev/zero >&2", 0, 10, true, 10},
        {"stderr one over", "head -c 11 /dev/zero >&2; sleep 20", 10, 10, false},
        {"zero limit, silent child", "true", 0, 0, true},
        {"zero limit, one byte", "printf x", 0, 0, false},
        {"negative limit counts as zero", "printf x", -5, 0, false},
        {"more than a pipe holds, within the cap", "head -c 300000 /dev/zero", 300000, 0, true, 300000},
    };
    PosixBoundedProcessRunner runner;
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto output = runner.run(shell(c.script, 15, c.stdoutLimit, c.stderrLimit));
        EXPECT_EQ(output.has_value(), c.answered) << c.name;
        // An excess is acted on when it is seen, not when the time-out expires.
        EXPECT_LT(secondsSince(start), 5) << c.name;
        if (output) {
            EXPECT_EQ(output->stdoutData.size() + output->stderrData.size(), c.bytes) << c.name;
        }
    }
}

TEST(PosixBoundedProcessRunner, ExitStatusesAndSignalsAreOutputs) {
    PosixBoundedProcessRunner runner;
    auto failed = runner.run(shell("printf out; printf err >&2; exit 3"));
    ASSERT_TRUE(failed);
    // A non-zero exit still yields an output with both streams; only succeeded() tells it from a
    // good run.
    EXPECT_EQ(*failed, (BoundedProcessOutput{"out", "err", 3}));
    EXPECT_FALSE(platform::succeeded(failed));

    auto killed = runner.run(shell("kill -KILL $$"));
    ASSERT_TRUE(killed);
    // The status is the bare signal number, 9, not the 137 a shell would report.
    EXPECT_EQ(killed->status, SIGKILL);

    auto fine = runner.run(BoundedProcessRequest{"/bin/echo", {"a b", "$HOME;"}, 5, 100, 100, nullptr});
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->stdoutData, "a b $HOME;\n") << "arguments reach the program unchanged, through no shell";
    EXPECT_TRUE(platform::succeeded(fine));
}

TEST(PosixBoundedProcessRunner, StartFailuresGiveNoOutput) {
    PosixBoundedProcessRunner runner;
    EXPECT_FALSE(runner.run(BoundedProcessRequest{"/nonexistent/tool", {}, 5, 10, 10, nullptr}));
    // This command would exit with 0 if PATH were searched, so an empty result shows that it was
    // not.
    EXPECT_FALSE(runner.run(BoundedProcessRequest{"sh", {"-c", "true"}, 5, 10, 10, nullptr}))
        << "a relative name is never looked up on PATH";

    testsupport::TemporaryDirectory folder;
    const auto marker = folder.path() / "started";
    bool asked = false;
    // The callback's false vetoes the start. The flag shows that it was consulted, the absent
    // marker that the script never ran.
    auto refused = runner.run(shell("touch '" + marker.string() + "'"), [&] {
        asked = true;
        return false;
    });
    EXPECT_TRUE(asked);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(PosixBoundedProcessRunner, TimeOutStopsEvenAChildThatIgnoresTerm) {
    PosixBoundedProcessRunner runner;
    // An ignored signal stays ignored in the programs a shell starts, so in the second script TERM
    // stops neither the shell nor its sleeps; only KILL does.
    for (const char* script : {"sleep 20", "trap '' TERM; sleep 20 & wait; sleep 20"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(runner.run(shell(script, 0.2))) << script;
        EXPECT_LT(secondsSince(start), 0.2 + 0.5 + 0.5) << script;
    }
    // A negative time-out is no time at all.
    EXPECT_FALSE(runner.run(shell("sleep 1", -3)));
}

TEST(PosixBoundedProcessRunner, DescendantHoldingThePipe) {
    PosixBoundedProcessRunner runner;
    testsupport::TemporaryDirectory folder;
    const auto pidFile = folder.path() / "pid";

    // The child exits while its background descendant keeps the pipe: the run ends with the child.
    auto output = runner.run(shell("sleep 20 & echo $! > '" + pidFile.string() + "'; printf done", 10));
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdoutData, "done");
    pid_t lingering = 0;
    std::ifstream(pidFile) >> lingering;
    // This must hold before the kill below: a pid of 0 would signal the test's own process group.
    ASSERT_GT(lingering, 0);
    ::kill(lingering, SIGKILL);

    // On a time-out the whole group goes, descendants that ignore TERM included.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(runner.run(shell(
        "(trap '' TERM; sleep 20) & echo $! > '" + pidFile.string() + "'; trap '' TERM; sleep 20", 0.2)));
    EXPECT_LT(secondsSince(start), 1.5);
    pid_t grandchild = 0;
    // The second script's redirection truncated the file, so this is the new descendant's pid, not
    // the earlier one.
    std::ifstream(pidFile) >> grandchild;
    ASSERT_GT(grandchild, 0);
    // Death after a signal is not instant, and an orphan may stay a zombie for a while, hence the
    // polling and a check that accepts either state.
    EXPECT_TRUE(testsupport::pollUntil([&] { return gone(grandchild); }, std::chrono::seconds(1)));
}

TEST(PosixBoundedProcessRunner, CancellationBeforeAndDuringTheRun) {
    PosixBoundedProcessRunner runner;
    auto request = shell("sleep 20", 15);
    request.cancellation = std::make_shared<BoundedProcessCancellation>();
    request.cancellation->cancel();
    EXPECT_FALSE(runner.run(request));

    // A fresh token is needed, as the first one is already cancelled.
    request.cancellation = std::make_shared<BoundedProcessCancellation>();
    // The thread holds its own share of the token, and has to do the cancelling because run()
    // blocks this one.
    std::thread canceller([token = request.cancellation] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // An ASSERT here could return before the join, and destroying a joinable thread ends the whole
    // program.
    EXPECT_FALSE(runner.run(request));
    canceller.join();
    // A time-out would also give no output, but only after 15 seconds; the elapsed time tells the
    // two apart.
    EXPECT_LT(secondsSince(start), 5);
    // The token keeps nothing of the finished run; cancelling again is harmless.
    request.cancellation->cancel();
}

}  // namespace
