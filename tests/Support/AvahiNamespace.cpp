/*
 * Runs a test body in a private namespace by starting the test program a second time. The outer
 * call builds a shell command with the fixture script, a temporary folder and a filter for the
 * current test. The variable set in that command makes the inner call run the body directly, and
 * the outer call turns the exit status into a pass, a skip or a failure.
 */
#include "Support/AvahiNamespace.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

constexpr const char* insideVariable = "ORVANTA_AVAHI_NAMESPACE";

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

}  // namespace

void inPrivateAvahiNamespace(const std::function<void()>& body) {
    // Without this check the inner run would start yet another one, without end.
    if (std::getenv(insideVariable)) {
        body();
        return;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    TemporaryDirectory folder;
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const auto output = folder.path() / "output.log";
    const auto script = fixturesFolder() / "avahi-namespace.sh";
    const std::string command = "bash " + shellQuoted(script.string()) + " " +
                                shellQuoted(folder.path().string()) + " env " + insideVariable + "=1 " +
                                shellQuoted(self.string()) + " --gtest_filter=" + test->test_suite_name() +
                                "." + test->name() + " > " + shellQuoted(output.string()) + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream file(output);
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_TRUE(WIFEXITED(status)) << text.str();
    // Status 77 means a skip, with the last line of output as the reason.
    if (WEXITSTATUS(status) == 77) {
        std::string reason, line;
        while (std::getline(text, line)) reason = line;
        GTEST_SKIP() << "Avahi namespace unavailable: " << reason;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << text.str();
}

std::string avahiBrowse(const std::string& type) {
    const std::string command = "avahi-browse -rpt " + shellQuoted(type) + " 2>/dev/null";
    std::string lines;
    // If the command cannot be started, the result is empty.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) lines += buffer;
        ::pclose(pipe);
    }
    return lines;
}

}  // namespace testsupport
