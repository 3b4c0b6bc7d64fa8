// Play, pause and toggle reach a real application on a private session bus: one that owns the
// player's id with the freedesktop Application interface, and an Electron-style single instance
// whose desktop entry forwards the URL to its running copy.
#include <gtest/gtest.h>

#include <fstream>

#include "Orvantis/Adapters/SystemTencentURLAccess.hpp"
#include "Orvantis/Adapters/TencentMediaClient.hpp"
#include "Platform/Linux/DbusApplicationUrlDelivery.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

std::vector<std::string> deliveredURLs(const std::string& record) {
    std::ifstream stream(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

struct DeliveryWorld {
    testsupport::Rig& rig;
    testsupport::VirtualLoop virtualLoop;
    platform::MprisDesktopApplications applications;
    platform::PosixBoundedProcessRunner runner;
    platform::DbusApplicationUrlDelivery delivery;
    std::unique_ptr<TencentMediaClient> client;
    TencentURLAccess* access = nullptr;

    explicit DeliveryWorld(testsupport::Rig& rig)
        : rig(rig),
          applications({.busAddress = rig.value("BUS_ADDRESS"), .dataFolders = {rig.value("DATA_FOLDER")}}),
          delivery({.busAddress = rig.value("BUS_ADDRESS")}, runner) {
        auto system = std::make_unique<SystemTencentURLAccess>(virtualLoop.loop, applications, delivery,
                                                               std::make_shared<ThreadPoolQueue>(1));
        access = system.get();
        client = std::make_unique<TencentMediaClient>(TencentMediaClient::Dependencies{
            virtualLoop.loop, std::move(system), nullptr, [this] { return virtualLoop.time->wall(); },
            [] { return true; }});
    }
    std::optional<YoukuControlResult> control(MediaAction action, const TencentMediaTarget& target) {
        auto result = std::make_shared<std::optional<YoukuControlResult>>();
        client->sendControl(action, target, [result](YoukuControlResult r, bool) { *result = r; });
        testsupport::pollUntil([&] {
            virtualLoop.poll();
            return result->has_value();
        });
        return *result;
    }
};

void expectControlsArrive(testsupport::Rig& rig) {
    DeliveryWorld world(rig);
    const auto pid = std::stoi(rig.value("APP_PID"));
    EXPECT_EQ(world.access->runningProcessIDs(), (std::vector<std::int32_t>{pid}));
    const auto target = world.access->target(pid);
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->registersControlScheme);
    EXPECT_EQ(target->version, "8.5.96");
    const double sentAt = world.virtualLoop.time->wall();
    EXPECT_EQ(world.control(MediaAction::toggle, *target), YoukuControlResult::sent(sentAt));
    EXPECT_EQ(world.control(MediaAction::play, *target), YoukuControlResult::sent(sentAt));
    EXPECT_EQ(world.control(MediaAction::pause, *target), YoukuControlResult::sent(sentAt));
    EXPECT_EQ(deliveredURLs(rig.value("RECORD")),
              (std::vector<std::string>{"qqlive://toggle/", "qqlive://resume/", "qqlive://pause/"}));
    EXPECT_EQ(world.access->runningProcessIDs(), (std::vector<std::int32_t>{pid})) << "no second instance";
}

TEST(TencentURLDeliveryRig, TheApplicationOnTheBusTakesEachControl) {
    testsupport::Rig rig("tencent-application.sh", {"gapplication"});
    ORVANTA_REQUIRE_RIG(rig);
    expectControlsArrive(rig);
}

TEST(TencentURLDeliveryRig, ASingleInstanceEntryForwardsEachControlToItsRunningCopy) {
    testsupport::Rig rig("tencent-application.sh", {"single"});
    ORVANTA_REQUIRE_RIG(rig);
    expectControlsArrive(rig);
}

TEST(TencentURLDeliveryRig, NoOwnerFailsTheSendAndASlowOneIsUncertain) {
    testsupport::Rig rig("tencent-application.sh", {"gapplication", "2"});
    ORVANTA_REQUIRE_RIG(rig);
    DeliveryWorld world(rig);
    const auto pid = std::stoi(rig.value("APP_PID"));
    const auto target = world.access->target(pid);
    ASSERT_TRUE(target);

    // The answer takes 2 s of real time; 3.0 s of virtual time pass first.
    auto result = std::make_shared<std::optional<YoukuControlResult>>();
    const double sentAt = world.virtualLoop.time->wall();
    world.client->sendControl(MediaAction::pause, *target,
                              [result](YoukuControlResult r, bool) { *result = r; });
    world.virtualLoop.advance(3.0);
    EXPECT_EQ(*result, YoukuControlResult::uncertain(sentAt));
    ASSERT_TRUE(testsupport::pollUntil([&] {
        world.virtualLoop.poll();
        return deliveredURLs(rig.value("RECORD")).size() == 1;
    }));

    // Nobody owns the id and the entry's program takes no URL: nothing is handed over.
    const auto entry = std::filesystem::path(rig.value("DATA_FOLDER")) / "applications" / "absent.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Absent\nExec=/bin/true\n";
    EXPECT_FALSE(world.delivery.open("org.example.Absent", entry, "qqlive://pause/"));
}

}  // namespace
}  // namespace orvanta
