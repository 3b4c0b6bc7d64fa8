// The daemon as `cmake --install` lays it out, started from the staging root with the command line
// of its installed unit, serving the application's client on the logind rig.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "Orvantis/Fakes/EnabledDaemonRegistration.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeService.hpp"
#include "Platform/Linux/UnixDaemonConnector.hpp"
#include "Sentrel/DaemonProcess.hpp"
#include "Sentrel/ScriptFixture.hpp"
#include "Support/BusCall.hpp"
#include "Support/FileInspection.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using sentrel::KeepAwakeReply;

// The words of the unit's ExecStart line.
std::vector<std::string> execStartOf(const fs::path& unit) {
    // Lines ahead of the first ExecStart= line are skipped and nothing after it is read, so with
    // several such lines the first one counts.
    std::istringstream lines(testsupport::fileText(unit));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("ExecStart=")) continue;
        std::istringstream words(line.substr(std::string_view("ExecStart=").size()));
        std::vector<std::string> result;
        // Words are split at white space alone, with no handling of quotes: "ExecStart=/a --b=c"
        // gives "/a" and "--b=c".
        for (std::string word; words >> word;) result.push_back(word);
        return result;
    }
    // No ExecStart= line gives an empty list. The caller has to check for that before it takes the
    // first word.
    return {};
}

// The "=" belongs to the match, so "--client" does not pick up "--client-x=1". With "--client=/p"
// the name has 8 characters and the value starts at 9, giving "/p". A missing option and an option
// with no value both give an empty string.
std::string optionValue(const std::vector<std::string>& words, std::string_view name) {
    for (const auto& word : words) {
        if (word.starts_with(std::string(name) + "=")) return word.substr(name.size() + 1);
    }
    return {};
}

class KeepAwakeInstalledDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root only; run as root";
        ASSERT_NO_FATAL_FAILURE(requireRig());
        if (!testsupport::hasBusCallTool()) GTEST_SKIP() << "gdbus is not installed";
        // DESTDIR makes the install put its absolute paths below the staging folder instead of
        // into the real system. The output goes to a log that is shown if the command fails.
        const std::string install = "DESTDIR='" + stage().string() + "' '" CMAKE_PROGRAM "' --install '" +
                                    std::string(ORVANTA_BUILD_FOLDER) + "' --component daemon >'" +
                                    (folder.path() / "install.log").string() + "' 2>&1";
        ASSERT_EQ(std::system(install.c_str()), 0) << testsupport::fileText(folder.path() / "install.log");
    }

    void requireRig() { ORVANTA_REQUIRE_RIG(rig); }
    fs::path stage() const { return folder.path() / "stage"; }
    // Appending an absolute path with "/" would replace the stage altogether. Without its root,
    // "/usr/x" becomes "usr/x" and lands at "<stage>/usr/x".
    fs::path staged(const fs::path& installed) const { return stage() / installed.relative_path(); }

    testsupport::Rig rig{"dbus-mock.sh", {"system", "logind"}};
    testsupport::TemporaryDirectory folder;
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
};

TEST_F(KeepAwakeInstalledDaemonTest, InstalledUnitStartsTheInstalledDaemonForTheInstalledProgram) {
    const auto words = execStartOf(staged(ORVANTA_UNIT_FOLDER) / "orvanta-sentrel.service");
    ASSERT_FALSE(words.empty());
    // The unit names the places the install put the daemon and its tool, and the program the
    // application checks for is the one the daemon serves.
    EXPECT_EQ(words.front(), ORVANTA_INSTALLED_DAEMON);
    EXPECT_EQ(optionValue(words, "--client"), ORVANTA_INSTALLED_PROGRAM);
    const fs::path daemonProgram = staged(words.front());
    ASSERT_TRUE(fs::is_regular_file(daemonProgram));
    // A unit without this option fails here too: the empty value leads to the stage folder itself,
    // which is not a regular file.
    EXPECT_TRUE(fs::is_regular_file(staged(optionValue(words, "--power-tool"))));

    // Started from there with the unit's options, only the machine's own places swapped for the
    // test's: its socket, journal, power tool, bus and this process as the one client.
    testsupport::busCall(rig.value("BUS_ADDRESS"), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.DBus.Mock.AddSession",
                         "c0 seat0 " + std::to_string(::geteuid()) + " tester true");
    ::mkdir((folder.path() / "journal").c_str(), 0755);
    const auto socket = folder.path() / "sentrel.socket";
    std::vector<std::string> options;
    // The first word is the program and is left out. Options that are not replaced below reach the
    // daemon exactly as the unit spells them.
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
        if (word->starts_with("--socket=") || word->starts_with("--journal-root=") ||
            word->starts_with("--power-tool=") || word->starts_with("--client="))
            continue;
        options.push_back(*word);
    }
    options.insert(options.end(),
                   {"--socket=" + socket.string(), "--journal-root=" + (folder.path() / "journal").string(),
                    "--power-tool=" + sentrel::testing::writeFakePowerTool(folder.path()).string(),
                    "--client=" + fs::read_symlink("/proc/self/exe").string(),
                    "--system-bus=" + rig.value("BUS_ADDRESS")});
    sentrel::testing::DaemonProcess daemon(daemonProgram, options, folder.path() / "daemon.log");
    // The client is created only after this probe has a connection, so a daemon that did not start
    // shows up here, together with its log.
    sentrel::testing::DaemonClient probe(socket);
    ASSERT_TRUE(probe.connected()) << testsupport::fileText(folder.path() / "daemon.log");

    NativeKeepAwakeService client(clock, std::make_shared<fakes::EnabledDaemonRegistration>(),
                                  std::make_shared<platform::UnixDaemonConnector>(loop, socket),
                                  std::string(sentrel::keepAwakeHelperBuild), [] { return true; });
    // The outer optional tells whether the coroutine finished, the result inside it whether the
    // call succeeded.
    std::optional<KeepAwakeServiceResult<KeepAwakeReply>> reply;
    base::spawn(loop, [&]() -> base::Awaitable<void> {
        reply = co_await client.perform(KeepAwakeDaemonOperation::activate);
        // Without this stop the run below would go on after the reply.
        loop.stop();
    });
    loop.run();
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->has_value()) << testsupport::fileText(folder.path() / "daemon.log");
    EXPECT_TRUE((*reply)->active);
    // Only the first character is compared, so a line end after the digit does not matter.
    EXPECT_EQ(testsupport::fileText(folder.path() / "sleep-disabled").substr(0, 1), "1");
}

}  // namespace
}  // namespace orvanta
