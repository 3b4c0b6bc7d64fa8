// The running applications found by their windows and accessibility registrations besides the
// inner listing's: a simulated window system and tree, and a process table laid out in a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/Linux/WindowedDesktopApplications.hpp"
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::RunningApplication;

// Builds a small desktop in a temporary folder: two programs, one desktop entry, and a process
// table whose exe links tie numbers to programs. The tests add windows and accessibility
// registrations, then ask a listing built over the fixture's own members which processes it
// reports. Start times come from a map that the listing's callback reads at each call, so a test
// can end or replace a process after the listing exists.
class WindowedDesktopApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A file written through ofstream gets no execute permission, so the mode is set
        // afterwards.
        write(root() / "bin/douyin", "#!/bin/sh\n");
        ::chmod((root() / "bin/douyin").c_str(), 0755);
        write(root() / "bin/other", "#!/bin/sh\n");
        ::chmod((root() / "bin/other").c_str(), 0755);
        // Only the last ".desktop" is the file's extension: the identifier the tests expect is
        // "com.bytedance.douyin.desktop". Exec holds the same absolute path that the exe links
        // point to.
        write(root() / "share/applications/com.bytedance.douyin.desktop.desktop",
              "[Desktop Entry]\nName=Douyin\nExec=" + (root() / "bin/douyin").string() + "\n");
        for (const int pid : {10, 20, 30, 40}) {
            const auto folder = root() / "proc" / std::to_string(pid);
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "environ");
            // Processes 10, 20 and 30 run the program the entry names; 40 runs one that no entry
            // names.
            std::filesystem::create_symlink(root() / "bin" / (pid == 40 ? "other" : "douyin"),
                                            folder / "exe");
        }
        starts = {{10, 100.0}, {20, 200.0}, {30, 300.0}, {40, 400.0}};
        // Process 10 also runs the entry's program, so its different identifier here shows which
        // source described it.
        inner.running.push_back(
            {.processIdentifier = 10, .bundleIdentifier = "org.example.Bus", .launchDate = 100.0});
    }

    std::filesystem::path root() const { return folder.path(); }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    platform::WindowedDesktopApplications listing() {
        return platform::WindowedDesktopApplications(
            inner, windows, tree,
            platform::ProcessDesktopEntries::Options{.procRoot = root() / "proc",
                                                     .dataFolders = {root() / "share"}},
            [this](std::int32_t pid) -> std::optional<double> {
                const auto found = starts.find(pid);
                if (found == starts.end()) return std::nullopt;
                return found->second;
            });
    }
    // Keeps order and repeats, so comparing the result also catches a process listed twice.
    std::vector<std::int32_t> processesOf(const std::vector<RunningApplication>& applications) {
        std::vector<std::int32_t> processes;
        for (const auto& application : applications) processes.push_back(application.processIdentifier);
        return processes;
    }

    testsupport::TemporaryDirectory folder;
    platform::SimulatedDesktopApplications inner;
    platform::SimulatedWindowSystem windows;
    platform::ScriptedAccessibilityTree tree;
    std::map<std::int32_t, double> starts;
};

TEST_F(WindowedDesktopApplicationsTest, AddsEachProcessWithAWindowOrAnAccessibleApplicationOnce) {
    windows.add(10, "on the bus too");
    windows.add(20, "player");
    windows.add(20, "its second window");
    windows.add(40, "no entry starts its program");
    // 50 has neither a folder in the process table nor a start time.
    windows.add(50, "already gone");
    // An empty application is enough: the registration itself counts.
    tree.applications[20] = {};
    tree.applications[30] = {};
    const auto applications = listing().runningApplications();
    // 20 has two windows and a registration yet appears once; 40 and 50 are dropped.
    EXPECT_EQ(processesOf(applications), (std::vector<std::int32_t>{10, 20, 30}));
    // Stops here on a wrong size, before the indexing below.
    ASSERT_EQ(applications.size(), 3u);
    EXPECT_EQ(applications[0].bundleIdentifier, "org.example.Bus") << "the inner listing's entry wins";
    const auto& player = applications[1];
    EXPECT_EQ(player.bundleIdentifier, "com.bytedance.douyin.desktop");
    EXPECT_EQ(player.localizedName, "Douyin");
    EXPECT_EQ(player.launchDate, 200.0);
    EXPECT_EQ(player.bundleLocation, root() / "share/applications/com.bytedance.douyin.desktop.desktop");
    EXPECT_EQ(applications[2].bundleIdentifier, "com.bytedance.douyin.desktop")
        << "found by accessibility alone";
}

TEST_F(WindowedDesktopApplicationsTest, WithoutTheAccessibilityServiceOnlyWindowsCount) {
    windows.add(20, "player");
    tree.applications[30] = {};
    // The registration of 30 stays in the tree but no longer counts.
    tree.trusted = false;
    EXPECT_EQ(processesOf(listing().runningApplications()), (std::vector<std::int32_t>{10, 20}));
}

TEST_F(WindowedDesktopApplicationsTest, AProcessEndsWhenItsNumberNowBelongsToALaterStart) {
    auto applications = listing();
    const RunningApplication player{.processIdentifier = 20, .launchDate = 200.0};
    EXPECT_FALSE(applications.isTerminated(player));
    // The same number now started at 250, not the recorded 200, so it is another process.
    starts[20] = 250.0;
    EXPECT_TRUE(applications.isTerminated(player));
    // With no start time to compare, the process counts as ended.
    starts.erase(20);
    EXPECT_TRUE(applications.isTerminated(player));
}

}  // namespace
