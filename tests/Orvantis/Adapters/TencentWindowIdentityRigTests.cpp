// Window identity against a real GTK application on the accessibility bus: its windows are read
// as AT-SPI lists them, and a capture matches only while the same standard windows stay open.
#include <gtest/gtest.h>

#include "Base/BackgroundQueue.hpp"
#include "Orvantis/Adapters/TencentWindowInspector.hpp"
#include "Platform/Linux/AtspiApplicationWindows.hpp"
#include "Support/ControlSocket.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace orvanta {
namespace {

// The rig and the accessibility service live for the whole suite: the service connects to one bus
// per process.
class TencentWindowIdentityRig : public ::testing::Test {
protected:
    static inline testsupport::Rig* rig = nullptr;
    static inline std::shared_ptr<platform::AtspiApplicationWindows>* service = nullptr;

    static void SetUpTestSuite() {
        rig = new testsupport::Rig("atspi-session.sh");
        if (rig->ready()) {
            service = new std::shared_ptr<platform::AtspiApplicationWindows>(
                std::make_shared<platform::AtspiApplicationWindows>(
                    std::make_shared<platform::AtspiAccessibleText>(rig->value("ATSPI_BUS_ADDRESS"), 0.25,
                                                                    rig->value("BUS_ADDRESS"),
                                                                    rig->value("DISPLAY"))));
        }
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        delete rig;
        rig = nullptr;
    }

    void SetUp() override {
        ORVANTA_REQUIRE_RIG(*rig);
        windows = *service;
        pid = std::stoi(rig->value("WINDOW_PID"));
        // Each test starts from the entry window alone.
        ASSERT_EQ(window("close"), "OK");
        ASSERT_TRUE(listsWindows(1));
        inspector = std::make_unique<TencentWindowInspector>(loop, windows,
                                                             std::make_shared<base::ThreadPoolQueue>(1));
    }

    std::string window(const std::string& command) {
        return testsupport::askControlSocket(rig->value("CONTROL"), command);
    }
    // Opening and closing windows reaches the bus a moment later: waits until the application
    // lists `count` windows.
    bool listsWindows(std::size_t count) {
        return testsupport::turnLoopUntil(loop, [&] {
            const auto listed = windows->windows(pid, 16);
            return listed && listed->size() == count;
        });
    }
    TencentWindowCapture capture(std::int32_t process) {
        std::optional<TencentWindowCapture> answer;
        inspector->capture(process, [&](TencentWindowCapture c) { answer = std::move(c); });
        EXPECT_TRUE(testsupport::turnLoopUntil(loop, [&] { return answer.has_value(); }));
        return answer.value_or(TencentWindowCapture{});
    }
    bool matches(const std::optional<base::Uuid>& token, std::int32_t process) {
        if (!token) return false;
        std::optional<bool> answer;
        inspector->matches(*token, process, [&](bool matched) { answer = matched; });
        EXPECT_TRUE(testsupport::turnLoopUntil(loop, [&] { return answer.has_value(); }));
        return answer.value_or(false);
    }

    base::MainLoop loop;
    std::shared_ptr<platform::AtspiApplicationWindows> windows;
    std::unique_ptr<TencentWindowInspector> inspector;
    std::int32_t pid = 0;
};

TEST_F(TencentWindowIdentityRig, TheApplicationsFramesAreItsStandardWindows) {
    const auto listed = windows->windows(pid, 16);
    ASSERT_TRUE(listed) << int(listed.error().kind);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().standard, true);
    EXPECT_NE(listed->front().identity.find(":/"), std::string::npos)
        << "bus name and object path: " << listed->front().identity;

    ASSERT_EQ(window("open dialog"), "OK");
    ASSERT_TRUE(listsWindows(2));
    const auto withDialog = windows->windows(pid, 16);
    ASSERT_TRUE(withDialog);
    EXPECT_EQ(
        std::ranges::count(*withDialog, std::optional<bool>(true), &platform::ApplicationWindow::standard),
        1);
    EXPECT_FALSE(windows->windows(pid, 1)) << "more windows than the bound is malformed";
    EXPECT_FALSE(windows->windows(pid + 100000, 16)) << "a process that is not on the bus";
}

TEST_F(TencentWindowIdentityRig, ACaptureMatchesOnlyTheSameStandardWindows) {
    const auto first = capture(pid);
    ASSERT_TRUE(first.token) << first.issue;
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(first.issue, "windowsReady");

    // A dialog is no standard window: the capture still matches.
    ASSERT_EQ(window("open dialog"), "OK");
    ASSERT_TRUE(listsWindows(2));
    EXPECT_TRUE(matches(first.token, pid));
    EXPECT_FALSE(matches(first.token, pid)) << "a match consumes the token";

    const auto another = capture(pid);
    EXPECT_FALSE(matches(another.token, pid + 1)) << "another process";
    EXPECT_FALSE(matches(another.token, pid)) << "the capture went with the failed match";

    // A second normal window opens: the app no longer shows what was captured.
    const auto beforeSecond = capture(pid);
    ASSERT_EQ(window("open frame"), "OK");
    ASSERT_TRUE(listsWindows(3));
    EXPECT_FALSE(matches(beforeSecond.token, pid));

    // The second window is closed and opened again: as many windows, but another object.
    const auto two = capture(pid);
    ASSERT_TRUE(two.token) << two.issue;
    EXPECT_EQ(two.count, 2);
    ASSERT_EQ(window("close"), "OK");
    ASSERT_TRUE(listsWindows(1));
    ASSERT_EQ(window("open frame"), "OK");
    ASSERT_TRUE(listsWindows(2));
    EXPECT_FALSE(matches(two.token, pid));
    const auto reopened = capture(pid);
    EXPECT_EQ(reopened.count, 2);
    EXPECT_TRUE(matches(reopened.token, pid));
}

}  // namespace
}  // namespace orvanta
