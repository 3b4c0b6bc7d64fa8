// The power tool runner against real /bin/sh tools.
#include <gtest/gtest.h>

#include "Base/Log.hpp"
#include "ScriptFixture.hpp"
#include "Sentrel/PowerToolRun.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

using testing::writeScript;

// Runs small shell scripts through the runner and collects its log in memory. The sink is global,
// so it is removed again before the members go.
class PowerToolRunTest : public ::testing::Test {
protected:
    PowerToolRunTest() { base::setLogSink(log); }
    ~PowerToolRunTest() override { base::setLogSink(nullptr); }

    // Each call writes its script to the same path, so a test can run several bodies in turn. The
    // default timeout leaves ordinary scripts ample room.
    KeepAwakeResult<std::string> run(const std::string& body,
                                     const std::vector<std::string>& arguments = {"-g"},
                                     double timeout = 5.0) {
        return runPowerTool(writeScript(folder.path() / "tool", body), arguments, timeout);
    }

    std::shared_ptr<base::MemoryLogSink> log = std::make_shared<base::MemoryLogSink>();
    testsupport::TemporaryDirectory folder;
};

TEST_F(PowerToolRunTest, GivesTheToolOnlyItsArgumentsAndAFixedEnvironment) {
    ::setenv("ORVANTA_SHOULD_NOT_LEAK", "1", 1);
    // The script prints its argument count and environment, then runs cat, which ends only when
    // standard input does. A tool left with an open input would run into the timeout and give no
    // output.
    const auto output =
        run("echo \"$# $1 $2 $3\"; env | sort; cat; echo done >&2", {"-a", "disablesleep", "1"});
    ::unsetenv("ORVANTA_SHOULD_NOT_LEAK");
    ASSERT_TRUE(output);
    // The shell adds PWD (and may add SHLVL and _) itself; nothing comes from this process.
    std::string lines = *output;
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "3 -a disablesleep 1");
    EXPECT_NE(lines.find("LC_ALL=C\n"), std::string::npos);
    EXPECT_NE(lines.find("PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"), std::string::npos);
    EXPECT_EQ(lines.find("ORVANTA_SHOULD_NOT_LEAK"), std::string::npos);
    EXPECT_EQ(lines.find("HOME="), std::string::npos);
    EXPECT_EQ(lines.find("done"), std::string::npos) << "standard error goes nowhere";
}

TEST_F(PowerToolRunTest, AcceptsOnlyACleanExitWithBoundedUtf8Output) {
    // The size limit lies between 65535 bytes, accepted, and 65536, refused. The octal byte 377
    // never occurs in valid UTF-8. A good answer does not make up for a bad exit.
    const struct {
        const char* name;
        std::string body;
        bool accepted;
    } cases[] = {
        {"a valid answer", "echo 'SleepDisabled 1'\n", true},
        {"status 1 with a valid answer", "echo 'SleepDisabled 1'; exit 1\n", false},
        {"killed by a signal", "echo 'SleepDisabled 1'; kill -9 $$\n", false},
        {"65535 bytes", "head -c 65535 /dev/zero | tr '\\0' a\n", true},
        {"65536 bytes", "head -c 65536 /dev/zero | tr '\\0' a\n", false},
        {"far more than a pipe holds", "head -c 1000000 /dev/zero | tr '\\0' a\n", false},
        {"bad UTF-8", "printf 'SleepDisabled 1\\377\\n'\n", false},
    };
    for (const auto& c : cases) {
        const auto output = run(c.body);
        EXPECT_EQ(output.has_value(), c.accepted) << c.name;
        // The error may be read only when there is no value.
        if (!c.accepted) {
            EXPECT_EQ(output.error(), KeepAwakeFailure::power) << c.name;
        }
    }
    // A tool that cannot be started gives the same failure as one that misbehaves.
    EXPECT_EQ(runPowerTool(folder.path() / "missing", {"-g"}), std::unexpected(KeepAwakeFailure::power));
}

TEST_F(PowerToolRunTest, StopsAToolThatNeverEnds) {
    // The second script ignores TERM, so asking it to stop is not enough; the runner has to end it
    // by force.
    for (const char* body : {"sleep 60\n", "trap '' TERM; while :; do sleep 1; done\n"}) {
        // Cleared for each script, so the single record expected below belongs to this run.
        log->clear();
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(body, {"-g"}, 0.2), std::unexpected(KeepAwakeFailure::power)) << body;
        // The bound is far above the timeout of 0.2 seconds, to allow for a slow machine, yet well
        // below the 60 seconds the first script would sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << body;
        const auto records = log->records();
        ASSERT_EQ(records.size(), 1u) << body;
        EXPECT_EQ(records[0].message, "pmset -g timed out");
        EXPECT_EQ(records[0].level, base::LogLevel::error);
    }
}

}  // namespace
}  // namespace sentrel
