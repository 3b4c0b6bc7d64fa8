// Play, pause and toggle reach a real application on a private session bus: one that owns the
// player's id with the freedesktop Application interface, and an Electron-style single instance
// whose desktop entry forwards the URL to its running copy.
#include <gtest/gtest.h>

#include <atomic>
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

// Returns one URL per line in the order of arrival. A record that does not exist yet reads as an
// empty list, the same as no delivery.
std::vector<std::string> deliveredURLs(const std::string& record) {
    std::ifstream stream(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The real delivery, counting the opens that reached it.
class CountedDelivery final : public platform::ApplicationUrlDelivery {
public:
    CountedDelivery(const std::string& busAddress, platform::BoundedProcessExecuting& runner)
        : inner_({.busAddress = busAddress}, runner) {}
    // Queries pass straight through and are not counted, so the counter stands for handed-over
    // URLs alone.
    std::optional<platform::DesktopEntryFacts> entryFacts(const std::filesystem::path& entry) override {
        return inner_.entryFacts(entry);
    }
    std::vector<std::int32_t> runningProcesses(const std::string& id,
                                               const std::filesystem::path& entry) override {
        return inner_.runningProcesses(id, entry);
    }
    std::optional<double> processStart(std::int32_t pid) override { return inner_.processStart(pid); }
    std::optional<std::int32_t> open(const std::string& id, const std::filesystem::path& entry,
                                     const std::string& url) override {
        // Counted before the inner call, which may block for seconds. A test can thus see that an
        // open has begun while its answer is still out.
        ++opens;
        return inner_.open(id, entry, url);
    }
    // Atomic because opens run on the access's worker thread while the test reads the number from
    // its own.
    std::atomic<int> opens{0};

private:
    platform::DbusApplicationUrlDelivery inner_;
};

// The order of the members matters. The delivery is built with the runner, and the client's access
// with the loop, applications and delivery, so these come first. Destruction runs backwards and
// ends the client, with the access it owns, before anything the access was given.
struct DeliveryWorld {
    testsupport::Rig& rig;
    testsupport::VirtualLoop virtualLoop;
    platform::MprisDesktopApplications applications;
    platform::PosixBoundedProcessRunner runner;
    CountedDelivery delivery;
    std::unique_ptr<TencentMediaClient> client;
    TencentURLAccess* access = nullptr;

    explicit DeliveryWorld(testsupport::Rig& rig)
        : rig(rig),
          applications({.busAddress = rig.value("BUS_ADDRESS"), .dataFolders = {rig.value("DATA_FOLDER")}}),
          delivery(rig.value("BUS_ADDRESS"), runner) {
        // The single worker thread makes opens run one after another; the test with the slow open
        // depends on that queue.
        auto system = std::make_unique<SystemTencentURLAccess>(virtualLoop.loop, applications, delivery,
                                                               std::make_shared<base::ThreadPoolQueue>(1));
        // The pointer is taken before the move below, which leaves the local one empty. It is only
        // borrowed and valid as long as the client lives.
        access = system.get();
        client = std::make_unique<TencentMediaClient>(TencentMediaClient::Dependencies{
            virtualLoop.loop, std::move(system), nullptr, [this] { return virtualLoop.time->wall(); },
            [] { return true; }});
    }
    // Sends without waiting. The result stays empty until the answer comes, and the callback
    // shares ownership of it, so a late answer still has a place to go after the caller has
    // dropped its copy.
    std::shared_ptr<std::optional<YoukuControlResult>> send(MediaAction action,
                                                            const TencentMediaTarget& target) {
        auto result = std::make_shared<std::optional<YoukuControlResult>>();
        client->sendControl(action, target, [result](YoukuControlResult r, bool) { *result = r; });
        return result;
    }
    // Turns the loop until the answer is there. Should it not come, the empty result differs from
    // any expected one and the caller's comparison fails.
    std::optional<YoukuControlResult> control(MediaAction action, const TencentMediaTarget& target) {
        auto result = send(action, target);
        testsupport::pollUntil([&] {
            virtualLoop.poll();
            return result->has_value();
        });
        return *result;
    }
};

// Both kinds of application must pass the same checks: one running process before and after, and
// one URL for each control in the order sent. Play is delivered as "resume".
void expectControlsArrive(testsupport::Rig& rig) {
    DeliveryWorld world(rig);
    const auto pid = std::stoi(rig.value("APP_PID"));
    EXPECT_EQ(world.access->runningProcessIDs(), (std::vector<std::int32_t>{pid}));
    const auto target = world.access->target(pid);
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->registersControlScheme);
    EXPECT_EQ(target->version, "8.5.96");
    // One time serves all three controls, because virtual time moves only when a test advances it.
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

// Follows two controls through one slow application: the first has already been handed over when
// its time runs out, the second has not. What can be said about each differs for that reason.
TEST(TencentURLDeliveryRig, ASlowOpenIsUncertainAndAControlQueuedBehindItPastItsTimeIsDropped) {
    testsupport::Rig rig("tencent-application.sh", {"gapplication", "2"});
    ORVANTA_REQUIRE_RIG(rig);
    DeliveryWorld world(rig);
    const auto pid = std::stoi(rig.value("APP_PID"));
    const auto target = world.access->target(pid);
    ASSERT_TRUE(target);

    // Each answer takes 2 s of real time. The pause is handed over; the toggle's open waits behind
    // it on the access's thread while 3.0 s of virtual time pass.
    const double sentAt = world.virtualLoop.time->wall();
    auto pause = world.send(MediaAction::pause, *target);
    auto toggle = world.send(MediaAction::toggle, *target);
    // Waits until the pause has really reached the delivery. If time moved on earlier, the pause
    // could expire in the queue like the toggle, and the test would no longer show the difference.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        world.virtualLoop.poll();
        return world.delivery.opens == 1;
    }));
    world.virtualLoop.advance(3.0);
    // The pause may or may not have taken effect, so it is reported as uncertain with its send
    // time. The toggle was never handed over and can be rejected outright.
    EXPECT_EQ(*pause, YoukuControlResult::uncertain(sentAt));
    EXPECT_EQ(*toggle, YoukuControlResult::rejected("MEDIA_SEND_FAILED"));

    // A play after them arrives; the toggle never does.
    EXPECT_EQ(world.control(MediaAction::play, *target), YoukuControlResult::sent(sentAt + 3.0));
    EXPECT_EQ(deliveredURLs(rig.value("RECORD")),
              (std::vector<std::string>{"qqlive://pause/", "qqlive://resume/"}));
    // Pause and play make two. The count shows that the toggle was dropped before the delivery and
    // not merely lost by the application. It has to be checked before the direct open below, which
    // adds one more.
    EXPECT_EQ(world.delivery.opens.load(), 2);

    // Nobody owns the id and the entry's program takes no URL: nothing is handed over.
    const auto entry = std::filesystem::path(rig.value("DATA_FOLDER")) / "applications" / "absent.desktop";
    // The stream is a temporary, so the entry is written and closed at the end of this statement,
    // before the delivery reads it.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Absent\nExec=/bin/true\n";
    EXPECT_FALSE(world.delivery.open("org.example.Absent", entry, "qqlive://pause/"));
}

}  // namespace
}  // namespace orvanta
