// The built daemon's command line: what it prints and how it ends before it serves anyone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Support/ProgramRun.hpp"

namespace sentrel {
namespace {

TEST(SentrelCommandLine, AnswersHelpVersionAndUnknownOptionsBeforeStarting) {
    const testsupport::QuickAnswer answers[] = {
        {{"--help"}, 0, "--journal-root=FOLDER", ""},
        {{"-h"}, 0, "Usage: Sentrel", ""},
        {{"--version"}, 0, "Sentrel 2026.12100 (build 41)", ""},
        {{"--no-such-option=1"}, 2, "", "--no-such-option"},
        {{"--socket"}, 2, "", "Usage: Sentrel"},
        {{"stray"}, 2, "", "stray"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.arguments.front());
        testsupport::expectQuickAnswer(SENTREL_DAEMON_PROGRAM, answer, {"PATH=/usr/bin:/bin"});
    }
}

// Started by someone other than root it says so and ends with failure, serving nothing.
TEST(SentrelCommandLine, SaysPlainlyWhenNotRunAsRoot) {
    std::vector<std::string> arguments{SENTREL_DAEMON_PROGRAM, "--socket=/nonexistent/sentrel.socket"};
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
        arguments.insert(arguments.begin(),
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    const auto run = testsupport::runProgram(arguments, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find("must run as root"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace sentrel
