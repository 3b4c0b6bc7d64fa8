// The TV remote end to end: the independent Node.js remote pairs over loopback with the PIN the
// preferences window's TV-remote tab shows, verifies, and drives the recorded pointer, keys, media and volume
// through the real host and the real service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/AppleTV/AppleTVRemoteService.hpp"
#include "Orvantis/AppleTV/AppleTVSystemActions.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Orvantis/Fakes/RecordingShell.hpp"
#include "Orvantis/Fakes/ScriptedSystemActionDriver.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/Simulated/RecordingKeyEvents.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"
#include "RemoteServiceFakes.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Tarnwick/AppleTVRemoteServer.hpp"

namespace {

using nlohmann::json;
using orvanta::AppleTVRemoteStatus;
using orvanta::RemoteButton;
using orvanta::RemoteMediaAction;

// Fixed, so that each run of the Node program is the same phone: a second run can verify with the
// pairing that the first one made.
constexpr const char* phoneSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// One "send" step of the Node program. `_x` is left out when no transaction is given:
// nodeMessage("_mcc", 2, {{"_mcc", 3}}, 8) becomes {"send": {"_i": "_mcc", "_t": 2, "_c": {"_mcc":
// 3}, "_x": 8}}, while the `_hidC` steps below carry no `_x`.
json nodeMessage(std::string identifier, int type, json content, std::optional<int> transaction = {}) {
    json value{{"_i", std::move(identifier)}, {"_t", type}, {"_c", std::move(content)}};
    if (transaction) value["_x"] = *transaction;
    return json{{"send", std::move(value)}};
}

// A stranger's idle sockets to the companion port: opened, never written to, and opened again as
// soon as the host drops one.
class IdleCompanionSockets {
public:
    // The stranger is another host: its sockets come from `addresses` loopback addresses of their
    // own (127.0.0.2 on), never the phone's 127.0.0.1.
    IdleCompanionSockets(std::uint16_t port, std::size_t count, std::size_t addresses = 1)
        : port_(port), addresses_(addresses), sockets_(count, -1) {
        tend();
    }
    ~IdleCompanionSockets() {
        for (int fd : sockets_)
            if (fd >= 0) ::close(fd);
    }
    IdleCompanionSockets(const IdleCompanionSockets&) = delete;
    IdleCompanionSockets& operator=(const IdleCompanionSockets&) = delete;

    // No thread does this work: sockets are replaced only when a test calls here, so it has to be
    // called over and over while the host runs. A slot holding -1 is empty, either because it was
    // just dropped or because opening it failed, and is tried again on each call. `reopened`
    // counts the drops alone, not the first opening.
    void tend() {
        for (std::size_t i = 0; i < sockets_.size(); ++i) {
            auto& fd = sockets_[i];
            if (fd >= 0 && dropped(fd)) {
                ::close(fd);
                fd = -1;
                ++reopened;
            }
            if (fd < 0) fd = open(static_cast<std::uint32_t>(2 + i % addresses_));
        }
    }

    int reopened = 0;

private:
    static bool dropped(int fd) {
        // The zero timeout makes this a mere look, so a quiet open socket costs no waiting.
        // POLLRDHUP also reports a host that has closed only its sending side.
        pollfd entry{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&entry, 1, 0) <= 0) return false;
        char byte = 0;
        // `recv` is reached only when no hang-up flag is set; 0 then means the end of the stream
        // and -1 an error. A byte the host did send is read and thrown away, and the socket counts
        // as still open.
        return (entry.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0 ||
               ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    int open(std::uint32_t host) const {
        // Non-blocking, so that `connect` returns while the handshake is still under way; the host
        // is served by this same thread and must not be held up. Close-on-exec keeps these sockets
        // out of programs started later, where a copy would hold the connection open after `close`
        // here.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl((127u << 24) | host);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // The result of `connect` is not looked at, as a non-blocking one normally reports that it
        // is in progress. A connection that fails later shows as an error or hang-up in `dropped`,
        // and its slot is opened again.
        return fd;
    }

    std::uint16_t port_;
    std::size_t addresses_;
    std::vector<int> sockets_;
};

class AppleTVRemoteNode : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves the members below null, and googletest still calls TearDown, which is
        // why that checks `service` before stopping it.
        if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
        orvanta::ConfigurationManager::Options options;
        options.applicationSupport = paths.applicationSupport;
        options.bundleIdentifier = "org.velmark.Orvanta";
        configuration = std::make_unique<orvanta::ConfigurationManager>(loginItems, std::move(options));
        auto value = configuration->configuration.get();
        value.remoteControlEnabled = true;
        value.appleTVRemote.enabled = true;
        configuration->configuration.set(value);

        service =
            std::make_unique<orvanta::AppleTVRemoteService>(orvanta::AppleTVRemoteService::Collaborators{
                .clock = clock,
                .configuration = *configuration,
                .pointer = pointer,
                .commands = commands,
                .hasPermission = [] { return true; },
                .makeServer =
                    [this] {
                        // The fixture keeps a share of the server that the service asked for, so
                        // that tests can read its ports and connections. Until the service has
                        // called this, `server` is null.
                        server = tarnwick::AppleTVRemoteServer::make(
                            {clock,
                             std::make_shared<tarnwick::KeychainRemoteTrustStore>(keychain, "remote-test"),
                             transport, nullptr});
                        return server;
                    },
                .pathMonitor = nullptr,
                .monitorsEnvironment = false,
                .presentPairing = [] { return true; },
                .advertisedName = tarnwick::makeAdvertisedName("Test Mac"),
                .localized = {},
            });
        // The preferences window on the TV-remote tab: pairing starts from its button and its
        // PIN panel shows the PIN.
        window = std::make_unique<orvanta::PreferencesWindowController>(
            orvanta::preferencesTabAppleTV, orvanta::PreferencesWindowCollaborators{
                                                .clock = clock,
                                                .shell = shell,
                                                .services = {.configuration = configuration.get()},
                                                .appleTV = service.get(),
                                                .cancelAppleTVPairing = [this] { service->cancelPairing(); },
                                            });
        window->showWindow();
    }

    void TearDown() override {
        // The window goes first because it holds plain pointers to the service and the
        // configuration. The loop is pumped after the stop, while service and server still exist,
        // and once more after both are released, so that work they left on it can finish before
        // the members it uses are destroyed.
        window.reset();
        if (service) service->stop();
        pumpFor(0.1);
        service.reset();
        server.reset();
        pumpFor(0.1);
    }

    void pumpFor(double seconds) {
        const double end = loop.time().uptime() + seconds;
        while (loop.time().uptime() < end) {
            loop.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Runs the loop on the test's own thread until the condition holds or the time is up. A
    // condition that holds already returns without a poll. It is asked once more at the end, so
    // one that came true in the last poll still counts, and one with side effects, such as tending
    // the idle sockets, must bear being called often.
    template <typename Condition>
    bool pumpUntil(Condition condition, double seconds = 10) {
        const double end = loop.time().uptime() + seconds;
        while (!condition() && loop.time().uptime() < end) {
            loop.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

    // The PIN the tab's panel shows now, if it shows one.
    std::optional<std::string> shownPin() const {
        // The newest state recorded by the shell is the last element; an empty list means that the
        // window was not shown yet.
        if (shell.preferencesWindow.empty()) return std::nullopt;
        const auto& page = shell.preferencesWindow.back().appleTV;
        if (!page || !page->pairing) return std::nullopt;
        return page->pairing->pin;
    }
    void pressPair() { window->handle({.kind = orvanta::PreferencesIntent::Kind::appleTVPair}); }

    void pairAndVerifyPast(std::size_t strangerAddresses);
    // Usable only once the service has made its server and the companion lane has its port, so the
    // tests wait for the ready status first.
    std::uint16_t companionPort() const { return server->snapshot().ports.at(tarnwick::Lane::companion); }

    // The phone is a process of its own, while the host lives on this thread. The loop is
    // therefore polled from the callback while the process runs; without that the phone would wait
    // for answers that nobody sends. `alongside` is called after each poll, for work that must go
    // on meanwhile.
    testsupport::NodePeerRun runPhone(json steps, const std::function<void()>& alongside = {}) {
        const json arguments{{"port", companionPort()},
                             {"identifier", "phone-1"},
                             {"name", "Kitchen iPhone"},
                             {"seedHex", phoneSeed},
                             {"steps", std::move(steps)}};
        return testsupport::runNodePeer("companion-remote.mjs", arguments, [this, &alongside] {
            loop.poll();
            if (alongside) alongside();
        });
    }

    // Declared first and so destroyed last: the clock and the transport are built on it. In the
    // same way the recorders stand before the service and the window, which refer to them.
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    testsupport::TemporaryDirectory root;
    platform::Paths paths = platform::Paths::underRoot(root.path());
    platform::SimulatedLoginItemService loginItems{platform::LoginItemStatus::enabled};
    std::unique_ptr<orvanta::ConfigurationManager> configuration;
    std::shared_ptr<platform::MemoryKeychain> keychain = std::make_shared<platform::MemoryKeychain>();
    std::shared_ptr<platform::AsioStreamTransport> transport =
        std::make_shared<platform::AsioStreamTransport>(loop.executor(),
                                                        boost::asio::ip::make_address("127.0.0.1"));
    std::shared_ptr<tarnwick::AppleTVRemoteServer> server;
    ::fakes::RecordingRemoteCommands commands;
    ::fakes::RecordingRemotePointer pointer;
    ::fakes::RecordingShell shell;
    std::unique_ptr<orvanta::AppleTVRemoteService> service;
    std::unique_ptr<orvanta::PreferencesWindowController> window;
};

TEST_F(AppleTVRemoteNode, APhonePairsWithTheShownPinAndDrivesTheComputer) {
    service->start();
    ASSERT_TRUE(pumpUntil([&] { return service->status.get() == AppleTVRemoteStatus::ready; }))
        << "status " << orvanta::rawValue(service->status.get());

    pressPair();
    ASSERT_TRUE(pumpUntil([&] { return shownPin().has_value(); }));
    // Copied now, because the panel and its PIN are gone once the pairing completes.
    const auto pin = *shownPin();
    ASSERT_EQ(pin.size(), 4u);

    const auto result = runPhone({
        {{"pairSetup", {{"pin", pin}}}},
        {{"pairVerify", json::object()}},
        nodeMessage("_sessionStart", 2, json::object(), 7),
        nodeMessage("_hidC", 1, {{"_hidC", 1}, {"_hBtS", 2}}),
        nodeMessage("_hidC", 1, {{"_hidC", 6}, {"_hBtS", 2}}),
        nodeMessage("_hidT", 1, {{"_tPh", 1}, {"_cx", 10}, {"_cy", 10}}),
        nodeMessage("_hidT", 1, {{"_tPh", 2}, {"_cx", 14}, {"_cy", 10}}),
        nodeMessage("_hidT", 1, {{"_tPh", 4}, {"_cx", 12}, {"_cy", 10}}),
        nodeMessage("_mcc", 2, {{"_mcc", 3}}, 8),
        nodeMessage("_mcc", 2, {{"_mcc", 6}, {"_vol", {{"$real", 0.25}}}}, 9),
        // Three play/pause presses in a row go to the previous item at once.
        nodeMessage("_hidC", 1, {{"_hidC", 14}, {"_hBtS", 2}}),
        nodeMessage("_hidC", 1, {{"_hidC", 14}, {"_hBtS", 2}}),
        nodeMessage("_hidC", 1, {{"_hidC", 14}, {"_hBtS", 2}}),
        nodeMessage("_hidC", 1, {{"_hidC", 2}, {"_hBtS", 2}}),
    });
    ASSERT_EQ(result.exitCode, 0);
    ASSERT_TRUE(result.first("paired")) << "pairing did not complete";
    ASSERT_TRUE(result.first("verified"));
    // The down button is the last step the phone sends, and up is the only other one recorded as a
    // button. Waiting for the second button therefore waits for the steps between them as well.
    ASSERT_TRUE(pumpUntil([&] { return commands.buttons.size() == 2; }));

    EXPECT_EQ(service->devices.get().size(), 1u);
    EXPECT_EQ(service->devices.get().at(0).name, "Kitchen iPhone");
    // The panel went away when the pairing completed.
    EXPECT_FALSE(shownPin());
    EXPECT_EQ(commands.buttons, (std::vector{RemoteButton::up, RemoteButton::down}));
    EXPECT_EQ(pointer.events, (std::vector<std::string>{"click", "begin", "end", "click"}));
    // The touch goes from x 10 to 14 with y unchanged, which gives one move to the right; lifting
    // the finger at x 12 must not add a second one that pulls the pointer back.
    ASSERT_EQ(pointer.moves.size(), 1u);
    EXPECT_GT(pointer.moves[0].first, 0);
    EXPECT_EQ(commands.media, (std::vector{RemoteMediaAction::next, RemoteMediaAction::previous}));
    // The phone sends the volume as a fraction and the command takes it in hundredths: 0.25
    // becomes 25.
    EXPECT_EQ(commands.volumes, std::vector<::fakes::RecordingRemoteCommands::Volume>({{25, false}}));
    // The phone hung up when its steps were done: its session ends and the host waits again.
    EXPECT_TRUE(pumpUntil([&] { return service->sessions.get().empty(); }));
    EXPECT_EQ(service->status.get(), AppleTVRemoteStatus::ready);
}

TEST_F(AppleTVRemoteNode, SystemButtonsReachTheVolumeKeysTheDesktopAndTheDisplay) {
    platform::RecordingKeyEvents keys;
    orvanta::SystemAudioKeyEvents audioKeys(keys);
    auto driver = std::make_shared<::fakes::ScriptedSystemActionDriver>(clock);
    orvanta::AppleTVSystemActions actions(clock, audioKeys, driver);
    // The recorder passes its buttons on to the real actions from here on, so that one press is
    // seen both as a button and as its effect on the keys or the driver.
    commands.systemActions = &actions;

    service->start();
    ASSERT_TRUE(pumpUntil([&] { return service->status.get() == AppleTVRemoteStatus::ready; }));
    pressPair();
    ASSERT_TRUE(pumpUntil([&] { return shownPin().has_value(); }));
    const auto result = runPhone({
        {{"pairSetup", {{"pin", *shownPin()}}}},
        {{"pairVerify", json::object()}},
        nodeMessage("_sessionStart", 2, json::object(), 7),
        nodeMessage("_hidC", 1, {{"_hidC", 8}, {"_hBtS", 2}}),
        nodeMessage("_hidC", 1, {{"_hidC", 7}, {"_hBtS", 2}}),
        nodeMessage("_hidC", 1, {{"_hidC", 12}, {"_hBtS", 2}}),
    });
    ASSERT_EQ(result.exitCode, 0);
    ASSERT_TRUE(result.first("verified"));
    ASSERT_TRUE(pumpUntil([&] { return commands.buttons.size() == 3; }));
    // The button is recorded before its effect is complete, as the display work has a worker of
    // its own. The calls are compared only after both have arrived and that worker has ended.
    EXPECT_TRUE(pumpUntil([&] { return driver->calls.size() == 2 && !actions.isDisplayWorkerRunning(); }));

    EXPECT_EQ(commands.buttons,
              (std::vector{RemoteButton::volumeUp, RemoteButton::home, RemoteButton::sleep}));
    // Only volume up becomes a key, pressed and released once; home and sleep go to the driver
    // instead, in the order they were sent.
    EXPECT_EQ(keys.systemEvents(), (std::vector<platform::RecordingKeyEvents::SystemEvent>{
                                       {platform::SystemKey::volumeUp, platform::SystemKeyPhase::keyDown},
                                       {platform::SystemKey::volumeUp, platform::SystemKeyPhase::keyUp}}));
    EXPECT_EQ(driver->calls, (std::vector<std::string>{"desktop", "sleep"}));
    EXPECT_EQ(driver->asleep, true);
    // `actions` is local to this test while `commands` belongs to the fixture, whose TearDown
    // still pumps the loop; the pointer must not outlive what it points to.
    commands.systemActions = nullptr;
}

TEST_F(AppleTVRemoteNode, AWrongPinIsRefusedAndTheUserClosingThePanelEndsPairing) {
    service->start();
    ASSERT_TRUE(pumpUntil([&] { return service->status.get() == AppleTVRemoteStatus::ready; }));
    pressPair();
    ASSERT_TRUE(pumpUntil([&] { return shownPin().has_value(); }));
    // Differs from the shown PIN whatever that is: 1111, or 2222 when 1111 is the one shown.
    const auto wrong = *shownPin() == "1111" ? "2222" : "1111";
    const auto refused = runPhone({{{"pairSetup", {{"pin", wrong}}}}});
    EXPECT_TRUE(refused.first("pairSetupRefused"));
    EXPECT_TRUE(service->devices.get().empty());

    window->handle({.kind = orvanta::PreferencesIntent::Kind::appleTVCancelPairing});
    // The service and the server each keep a pairing state, and the server's may end later. Both
    // must be clear before a new pairing is expected to be possible.
    ASSERT_TRUE(
        pumpUntil([&] { return !service->pairing.get() && server->snapshot().pairing == std::nullopt; }));
    EXPECT_TRUE(service->canBeginPairing());
}

// A stranger on another host keeps every connection the host allows open and reopens each one the
// host closes at once, from one address or from one address per socket.
void AppleTVRemoteNode::pairAndVerifyPast(std::size_t strangerAddresses) {
    service->start();
    ASSERT_TRUE(pumpUntil([&] { return service->status.get() == AppleTVRemoteStatus::ready; }));
    // As many sockets as the host takes connections, so the phone finds a place only if the host
    // gives up one of these.
    IdleCompanionSockets stranger(companionPort(), tarnwick::AppleTVRemoteServer::maximumConnections,
                                  strangerAddresses);
    const auto tend = [&] { stranger.tend(); };
    // Waits until the host has taken at least one idle socket, so that the stranger is there
    // before the phone.
    ASSERT_TRUE(pumpUntil([&] {
        tend();
        return server->snapshot().connections > 0;
    }));

    pressPair();
    ASSERT_TRUE(pumpUntil([&] {
        tend();
        return shownPin().has_value();
    }));
    // Tending goes on during the phone's run, so that each place the host frees is fought over
    // again while the pairing is under way.
    const auto paired =
        runPhone({{{"pairSetup", {{"pin", *shownPin()}}}}, {{"pairVerify", json::object()}}}, tend);
    ASSERT_EQ(paired.exitCode, 0);
    EXPECT_TRUE(paired.first("paired"));
    EXPECT_TRUE(paired.first("verified"));

    // The paired phone comes back later and still gets in past the idle sockets.
    const auto again = runPhone({{{"pairVerify", json::object()}}}, tend);
    ASSERT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.first("verified"));
    // Without this the test could pass with the idle sockets never in the way: at least one must
    // have been dropped by the host and opened again.
    EXPECT_GT(stranger.reopened, 0) << "the host made room by dropping idle sockets";
}

TEST_F(AppleTVRemoteNode, IdleSocketsHeldOpenByAStrangerDoNotKeepAPhoneOut) { pairAndVerifyPast(1); }

TEST_F(AppleTVRemoteNode, IdleSocketsFromAnAddressEachDoNotKeepAPhoneOut) {
    pairAndVerifyPast(tarnwick::AppleTVRemoteServer::maximumConnections);
}

}  // namespace
