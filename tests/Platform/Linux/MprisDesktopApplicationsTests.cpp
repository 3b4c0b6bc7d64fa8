/*
 * Checks how media players on a session bus are presented as running applications. One test starts
 * a real mpv on a private bus, waits until it is listed, compares its details with a desktop entry
 * and icon written to a temporary data folder, then stops it and expects it to count as
 * terminated. The other needs no bus and checks which identifiers may be turned into a desktop
 * file's path.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

extern char** environ;

namespace {

using platform::MprisDesktopApplications;

// A media player on the rig's private session bus, stopped by its process id.
class Player {
public:
    // The child gets only these two variables, so it joins the private bus and keeps its files in
    // the rig's work folder. The program itself is still looked up in the parent's PATH.
    Player(const std::string& busAddress, const std::filesystem::path& work) {
        const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + busAddress;
        const std::string home = "HOME=" + work.string();
        char* environment[] = {const_cast<char*>(bus.c_str()), const_cast<char*>(home.c_str()), nullptr};
        const char* arguments[] = {"mpv",
                                   "--no-config",
                                   "--idle=yes",
                                   "--ao=null",
                                   "--vo=null",
                                   "--really-quiet",
                                   "--script=/etc/mpv/scripts/mpris.so",
                                   nullptr};
        // posix_spawnp returns an error number instead of setting errno; -1 then records that
        // there is no child.
        if (posix_spawnp(&pid_, "mpv", nullptr, nullptr, const_cast<char**>(arguments), environment) != 0)
            pid_ = -1;
    }
    ~Player() {
        if (pid_ > 0) stop();
    }
    // Needs a running child: with pid_ at -1, kill would signal every process the user may reach.
    // Callers check for a positive id first.
    void stop() {
        kill(pid_, SIGTERM);
        // Reaping matters: an unreaped child would keep its process id as a zombie, and the test
        // asks right after this whether the player is gone.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Creates the parent folders first, as an output stream does not make them.
void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(MprisDesktopApplications, EachPlayerOnTheBusIsARunningApplicationWithItsEntry) {
    if (access("/etc/mpv/scripts/mpris.so", R_OK) != 0) GTEST_SKIP() << "mpv-mpris is not installed";
    testsupport::Rig bus("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(bus);
    testsupport::TemporaryDirectory data;
    writeFile(
        data.path() / "applications/mpv.desktop",
        "[Desktop Entry]\nName=Test Player\nName[de]=Testspieler\nVersion=1.5\nIcon=test-player\nExec=mpv\n");
    writeFile(data.path() / "icons/hicolor/256x256/apps/test-player.png", "not really a png");
    MprisDesktopApplications applications(MprisDesktopApplications::Options{
        .busAddress = bus.value("BUS_ADDRESS"), .dataFolders = {data.path()}});
    EXPECT_TRUE(applications.runningApplications().empty());

    Player player(bus.value("BUS_ADDRESS"), bus.workFolder());
    ASSERT_GT(player.pid(), 0);
    std::vector<platform::RunningApplication> running;
    // mpv needs time to load its script and join the bus, so the list is asked every 100 ms for up
    // to 10 s. The last answer stays in `running` for the checks below.
    testsupport::pollUntil(
        [&] {
            running = applications.runningApplications();
            return !running.empty();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100));
    ASSERT_EQ(running.size(), 1u);
    const auto& application = running[0];
    EXPECT_EQ(application.processIdentifier, player.pid());
    // The identifier is the desktop file's name without its extension, and the display name is the
    // entry's plain Name.
    EXPECT_EQ(application.bundleIdentifier, "mpv");
    EXPECT_EQ(application.localizedName, "Test Player");
    EXPECT_EQ(application.bundleLocation, data.path() / "applications/mpv.desktop");
    ASSERT_TRUE(application.launchDate);
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Launch dates count seconds since the Unix epoch; 30 s of tolerance covers the wait above.
    EXPECT_NEAR(*application.launchDate, now, 30.0);
    EXPECT_FALSE(applications.isTerminated(application));

    const auto info = applications.bundleInfo(*application.bundleLocation);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->buildVersion, "1.5");
    // The entry says only "test-player"; the lookup must find the file in the icon theme folder.
    // Its content is no real image, as only the path is compared.
    EXPECT_EQ(info->iconFile, data.path() / "icons/hicolor/256x256/apps/test-player.png");

    player.stop();
    EXPECT_TRUE(applications.isTerminated(application));
}

TEST(MprisDesktopApplications, IdentifiersFromOutsideNeverBecomePaths) {
    testsupport::TemporaryDirectory data;
    writeFile(data.path() / "applications/good.player.desktop", "[Desktop Entry]\nName=Good\n");
    // Lies one level above `applications`, where "../secret" would lead if it were joined to that
    // folder unchecked.
    writeFile(data.path() / "secret.desktop", "[Desktop Entry]\nName=Secret\n");
    MprisDesktopApplications applications(MprisDesktopApplications::Options{
        .busAddress = "unix:path=/nonexistent", .dataFolders = {data.path()}});
    EXPECT_TRUE(applications.locateApplication("good.player"));
    // Covers separators, parent steps, an empty name, a leading dot, a line break, a space and a
    // doubled dot. The lookup and the validity check must both refuse each one.
    for (const char* hostile : {"../secret", "..", "a/b", "", ".hidden", "x\n", "good player", "a..b"}) {
        EXPECT_FALSE(applications.locateApplication(hostile)) << hostile;
        EXPECT_FALSE(platform::isValidBundleIdentifier(hostile)) << hostile;
    }
    EXPECT_TRUE(platform::isValidBundleIdentifier("com.google.Chrome"));
    EXPECT_TRUE(platform::isValidBundleIdentifier("org.videolan.vlc_2-x"));
    EXPECT_TRUE(applications.runningApplications().empty()) << "no bus: no players, no failure";
}

}  // namespace
