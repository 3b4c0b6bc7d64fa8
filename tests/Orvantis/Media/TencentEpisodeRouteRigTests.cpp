// A phone steps the video player to its next episode end to end: the player (a GApplication on a
// private session bus) holds its play log open, the log names the playing episode, the page
// service (HTTPS on loopback) lists its neighbours, and the player is handed the next episode's
// play address over the bus.
#include <fstream>

#include "MediaSessionFixture.hpp"
#include "Orvantis/Adapters/TencentLogTime.hpp"
#include "Orvantis/Adapters/TencentMediaClientAssembly.hpp"
#include "Orvantis/Media/MediaPlayerDiscovery.hpp"
#include "Platform/Linux/BeastHttpsClient.hpp"
#include "Platform/Linux/DbusApplicationUrlDelivery.hpp"
#include "Platform/Linux/PosixBoundedProcessRunner.hpp"
#include "Support/PollUntil.hpp"
#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace mediatest;

const std::string routeCid = "mzc00200abcdefg";

std::string routeVid(int number) {
    auto digits = std::to_string(number);
    return "v" + std::string(10 - digits.size(), '0') + digits;
}

// The show's first page: episodes 1 to 10, no further tabs.
std::string routePage() {
    base::Json children = base::Json::array();
    for (int n = 1; n <= 10; ++n) {
        children.push_back({{"type", "pc_web_episode_list"},
                            {"id", routeVid(n)},
                            {"params",
                             {{"cid", routeCid},
                              {"vid", routeVid(n)},
                              {"is_trailer", "0"},
                              {"title", std::to_string(n)},
                              {"duration", "1440"},
                              {"play_title", "Episode " + std::to_string(n)}}}});
    }
    base::Json card = {{"type", "pc_web_episode_list"},
                       {"params", {{"page_id", "web_episode_list"}}},
                       {"children_list", {{"l", {{"cards", children}}}}}};
    return base::Json{{"ret", 0}, {"data", {{"CardList", {card}}}}}.dump();
}

std::string episodeLogLine(double time, std::string_view rest) {
    return tencentLogTime::formatLineTime(time) + " [I][Player] <QLVPlayerController: 0x1a> " +
           std::string(rest) + "\n";
}

// The player's lines for starting an episode of the show as item `item`.
std::string routeEpisodeStart(double time, int number, const std::string& item) {
    return episodeLogLine(time, "will play with ` scene:1 <QLVVodPlayerItem: " + item + ">") +
           episodeLogLine(time, "did start play with item:<QLVVodPlayerItem: " + item + "> <cid:" + routeCid +
                                    ", vid:" + routeVid(number) + ", title:\xE7\xAC\xAC" +
                                    std::to_string(number) + "\xE9\x9B\x86, duration:1440>");
}

// The player shows one window throughout.
class OneWindow final : public platform::ApplicationWindows {
public:
    std::expected<std::vector<platform::ApplicationWindow>, platform::ApplicationWindowsError> windows(
        std::int32_t, std::size_t) override {
        return std::vector<platform::ApplicationWindow>{{":1.7:/org/a11y/atspi/accessible/1", true}};
    }
};

double episodeWallNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

class TencentEpisodeRouteRig : public MediaSessionTest {
protected:
    void SetUp() override {
        std::ofstream(replies.path() / "first.json") << routePage();
        pages = std::make_unique<testsupport::Rig>(
            "tencent-page-server.sh", std::vector<std::string>{(replies.path() / "first.json").string(),
                                                               (replies.path() / "first.json").string()});
        ORVANTA_REQUIRE_RIG(*pages);
        player = std::make_unique<testsupport::Rig>("tencent-application.sh",
                                                    std::vector<std::string>{"gapplication"});
        ORVANTA_REQUIRE_RIG(*player);
        pid = std::stoi(player->value("APP_PID"));
        // The loop's wall clock starts at the machine's, after the player began its log; the
        // player's lines below are stamped by the loop's clock, which stands for both.
        loop.time->setWall(episodeWallNow());

        delivery = std::make_unique<platform::DbusApplicationUrlDelivery>(
            platform::DbusApplicationUrlDelivery::Options{.busAddress = player->value("BUS_ADDRESS")},
            runner);
        https = std::make_unique<platform::BeastHttpsClient>(
            loop.loop.context(),
            platform::BeastHttpsClient::Options{.trustedAuthorities = pages->value("CA_FILE")});
        const auto entry = std::filesystem::path(player->value("DATA_FOLDER")) / "applications" /
                           "com.tencent.tenvideo.desktop";
        tencent = app(pid, "com.tencent.tenvideo", "Tencent Video", delivery->processStart(pid).value_or(0));
        tencent.bundleLocation = entry;
        applications.running = {tencent};
        applications.installed["com.tencent.tenvideo"] = entry;
        system.reading.reset();

        controller.reset();
        controller = std::make_unique<MediaSessionController>(MediaSessionController::Collaborators{
            .clock = loop.clock,
            .system = system,
            .systemRoutes = routes,
            .applications = applications,
            .windows = windows,
            .permissions = permissions,
            .queue = queue,
            .configurationRemoteControlEnabled = [this] { return configurationSwitch; },
            .tencent = makeDefaultTencentMediaClient(TencentMediaClientParts{
                .loop = loop.loop,
                .applications = applications,
                .delivery = *delivery,
                .windows = std::make_shared<OneWindow>(),
                .https = *https,
                .origins = {"https://localhost:" + pages->value("PORT"), "https://web.example.test"},
                .logFolder = player->value("LOG_FOLDER"),
                .now = [this] { return loop.time->wall(); },
                .remoteControlEnabled = [this] { return configurationSwitch; },
            }),
        });
    }

    // The player's own log, which it created at launch and holds open.
    std::filesystem::path playLog() const {
        for (const auto& file : std::filesystem::directory_iterator(player->value("LOG_FOLDER")))
            return file.path();
        return {};
    }
    // Waits in real time for the answer of the command sent last, the loop's clock moving along;
    // `meanwhile` plays the player's part between the turns.
    CommandResult answerInRealTime(const std::function<void()>& meanwhile = {}) {
        EXPECT_TRUE(testsupport::pollUntil([&] {
            loop.advance(0.05);
            if (meanwhile) meanwhile();
            return answers.size() >= awaited_;
        }));
        return answers.empty() ? CommandResult{} : answers.back();
    }
    std::vector<std::string> delivered() const {
        std::ifstream stream(player->value("RECORD"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }
    const MediaSource* source(const CommandResult& answer) const {
        if (!answer.data || !answer.data->media) return nullptr;
        return find(*answer.data->media, mediaSourceIdentifier(tencent));
    }

    testsupport::TemporaryDirectory replies;
    std::unique_ptr<testsupport::Rig> pages;
    std::unique_ptr<testsupport::Rig> player;
    platform::PosixBoundedProcessRunner runner;
    std::unique_ptr<platform::DbusApplicationUrlDelivery> delivery;
    std::unique_ptr<platform::BeastHttpsClient> https;
    platform::RunningApplication tencent;
    std::int32_t pid = 0;
};

TEST_F(TencentEpisodeRouteRig, APhoneStepsThePlayerToTheNextEpisode) {
    const auto log = playLog();
    ASSERT_FALSE(log.empty()) << "the player started no log";
    std::ofstream(log, std::ios::app | std::ios::binary)
        << routeEpisodeStart(loop.time->wall(), 4, "0xa")
        << episodeLogLine(loop.time->wall(),
                          "call set nextItem to <cid:" + routeCid + ", vid:" + routeVid(5) + ", x>");

    // The first look starts the page load in the background; a later one offers both neighbours.
    const MediaSource* seen = nullptr;
    CommandResult status;
    ASSERT_TRUE(testsupport::pollUntil([&] {
        send("media_status", statusValue(selectionA));
        status = answerInRealTime();
        seen = source(status);
        return seen && std::ranges::count(seen->actions, MediaAction::next) == 1;
    })) << (seen ? seen->episodeNavigationStatus.value_or("no status") : "no player source");
    EXPECT_EQ(std::ranges::count(seen->actions, MediaAction::previous), 1);
    EXPECT_EQ(seen->title, "Episode 4");
    EXPECT_TRUE(delivered().empty()) << "looking opens nothing";

    // The player starts the episode it was handed, as its log tells.
    const auto nextAddress = "qqlive://com.tencent.tenvideo.play/vod?cid=" + routeCid +
                             "&vid=" + routeVid(5) + "&startat=0&forbidNewTab=1";
    bool started = false;
    send("media_control", controlValue(selectionA, mediaSourceIdentifier(tencent), "next"));
    const auto answer = answerInRealTime([&] {
        if (started || delivered() != std::vector<std::string>{nextAddress}) return;
        std::ofstream(log, std::ios::app | std::ios::binary)
            << routeEpisodeStart(loop.time->wall(), 5, "0xb");
        started = true;
    });
    ASSERT_TRUE(answer.ok) << answer.error.value_or("");
    EXPECT_TRUE(started) << "the player was handed no play address";
    EXPECT_EQ(delivered(), std::vector<std::string>{nextAddress}) << "one address, once";
    EXPECT_EQ(answer.data->media->delivery, MediaDelivery::confirmed);
    ASSERT_TRUE(source(answer));
    EXPECT_EQ(source(answer)->title, "Episode 5");
    std::ifstream requests(pages->value("REQUESTS"));
    std::string request;
    EXPECT_TRUE(std::getline(requests, request)) << "the page came from the page service";
}

}  // namespace
