// The whole application object, end to end: the production services in a temporary home, the
// listener on loopback, and the independent Node phone pairing from the QR payload and then
// being answered as a paired phone.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Orvantis/App/AppController.hpp"
#include "Orvantis/App/ProductionAppServices.hpp"
#include "Orvantis/Fakes/RecordingQRCodeRenderer.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinator.hpp"
#include "Orvantis/Pairing/PairingManager.hpp"
#include "Orvantis/SecureControl/CommunicationManagerAdapter.hpp"
#include "Platform/Linux/LinuxSecureTransport.hpp"
#include "Platform/Simulated/FakeNetworkInterfaces.hpp"
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"
#include "Platform/Simulated/SimulatedNetworkPathMonitor.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedSystemSleepMonitor.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/NodePeer.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace orvanta {
namespace {

// The phone announces this identifier when it pairs, and the test looks the same one up in the
// application's pairing manager at the end, so both uses must share this constant.
const std::string phoneID = "aaaaaaaa-2222-4333-8444-bbbbbbbbbbbb";

// The production services, except that the phone channel listens on loopback with a scripted
// network address for the code (the phone is told the port itself), and the code's image is
// replaced by a record of its text.
class LoopbackAppServices final : public AppServiceFactory {
public:
    // The environment is kept by reference as well as passed on to the production factory, so the
    // caller's environment has to live as long as this object. In the test below it is declared
    // before the services for that reason.
    LoopbackAppServices(base::MainLoop& loop, const platform::Environment& environment)
        : production_(loop, environment), environment_(environment) {
        interfaces_.entries = std::vector{platform::FakeNetworkInterfaces::usable("eth0", "192.0.2.10")};
        interfaces_.types["eth0"] = platform::InterfaceFunctionalType::wired;
    }

    std::unique_ptr<ConfigurationManager> makeConfigurationManager() override {
        return production_.makeConfigurationManager();
    }
    std::unique_ptr<PairingManager> makePairingManager() override { return production_.makePairingManager(); }
    std::unique_ptr<CommunicationManaging> makeCommunicationManager(PairingManager& pairing) override {
        // The server gets the very pairing manager that the controller owns as its credentials,
        // plus the production defaults and clock. That is what lets the test pair over the network
        // and then find the phone through the controller.
        auto manager = std::make_unique<CommunicationManager>(CommunicationManager::Collaborators{
            .server =
                SecureControlServer::Collaborators{
                    .credentials = pairing,
                    .transport = transport_,
                    .bonjour = bonjour_,
                    .defaults = production_.defaults(),
                    .environment = environment_,
                    .timeSource = production_.timeSource(),
                },
            .pathMonitor = std::make_unique<platform::SimulatedNetworkPathMonitor>(),
            .networkInterfaces = interfaces_,
            .permissions = permissions_,
        });
        // The address is taken while the manager is still owned here. Moving the unique_ptr into
        // the adapter hands over ownership but leaves the object where it is, so the pointer stays
        // good for as long as the adapter keeps the manager.
        server = &manager->secureControlServer();
        return std::make_unique<CommunicationManagerAdapter>(std::move(manager));
    }
    std::unique_ptr<PairingBootstrapSessionCoordinator> makePairingBootstrapSessionCoordinator(
        PairingManager& pairing, PairingServiceControlling& service) override {
        auto renderer = std::make_unique<::fakes::RecordingQRCodeRenderer>();
        renderer->finishesAtOnce = true;
        // Borrowed in the same way as the server pointer: read before the move, owned by the
        // coordinator afterwards, and null until a coordinator has been made. Hence the null check
        // in the test before it looks at the requests.
        qrCodes = renderer.get();
        return std::make_unique<PairingBootstrapSessionCoordinator>(
            pairing, service, production_.timeSource(), std::move(renderer));
    }
    std::unique_ptr<KeepAwakeManaging> makeKeepAwakeManager() override {
        return production_.makeKeepAwakeManager();
    }
    std::unique_ptr<CommandControlling> makeCommandController(
        std::function<base::Awaitable<bool>()> prepareKeepAwakeForSleep,
        KeepAwakeCommandHandler& keepAwake) override {
        return production_.makeCommandController(std::move(prepareKeepAwakeForSleep), keepAwake);
    }
    std::unique_ptr<PointerControlling> makePointerController() override {
        return production_.makePointerController();
    }
    std::unique_ptr<VoiceInputControlling> makeVoiceInputController() override {
        return production_.makeVoiceInputController();
    }
    std::unique_ptr<BluetoothWakeManaging> makeBluetoothWakeManager() override {
        return production_.makeBluetoothWakeManager();
    }
    std::unique_ptr<AppleTVRemoteServing> makeAppleTVRemoteService(ConfigurationManager& configuration,
                                                                   PointerControlling& pointer,
                                                                   CommandControlling& commands) override {
        return production_.makeAppleTVRemoteService(configuration, pointer, commands);
    }
    PlaybackLogAccessResetter& youkuPlaybackAccess() override { return production_.youkuPlaybackAccess(); }
    // A fixed answer, so the run does not depend on how the machine running the tests last slept.
    bool lastSleepWasClamshell() override { return false; }

    // Lets the test give the controller the same clock that the server and the pairing coordinator
    // receive from this factory, so time is measured alike in all three.
    base::ControlTimeSource& timeSource() { return production_.timeSource(); }

    ::fakes::RecordingQRCodeRenderer* qrCodes = nullptr;
    SecureControlServer* server = nullptr;

private:
    // Members go in reverse order of declaration, so the production factory outlives the
    // transport, publisher, interfaces and permissions below it. The test in turn declares the
    // whole factory before the controller, which therefore goes first, while the things lent to
    // its server still exist.
    ProductionAppServices production_;
    const platform::Environment& environment_;
    platform::LinuxSecureTransport transport_{boost::asio::ip::make_address("127.0.0.1")};
    platform::InMemoryBonjourPublisher bonjour_;
    platform::FakeNetworkInterfaces interfaces_;
    platform::SimulatedPermissions permissions_;
};

// The run goes through two connections: the first pairs with the code's payload and is closed, the
// second comes back with the credential it was given, completes the transaction and sends two
// commands. Afterwards the application's own view of the pairing is compared with what the phone
// saw.
TEST(AppControllerPairingTests, APhonePairsWithTheApplicationAndIsAnswered) {
    // Without a usable Node the test is skipped with the stated reason instead of failing.
    if (auto reason = testsupport::nodePeerUnavailableReason()) GTEST_SKIP() << *reason;
    testsupport::TemporaryDirectory home;
    platform::FixedEnvironment environment{{"HOME", home.path().string()},
                                           {"ORVANTA_INSTANCE", "pairing-test"},
                                           {std::string(ProductionAppServices::loopbackOnlyVariable), "1"}};
    base::MainLoop loop;
    LoopbackAppServices services(loop, environment);
    platform::SimulatedSystemSleepMonitor sleepMonitor;
    AppController app(services, sleepMonitor, services.timeSource());
    app.initialize();
    // The pointer is set when the controller has its communication manager made, so this also
    // shows that initialize() got that far. It must stop the test here, because the port is read
    // through it below.
    ASSERT_TRUE(services.server);
    app.pairingBootstrapSessionCoordinator()->startSession();
    // Tries the condition first, so one that already holds costs no turn of the loop; otherwise
    // the loop is turned for at most five seconds. Callers drop the result and check the condition
    // again themselves, which gives a failure its own message.
    auto turnUntil = [&](auto condition) {
        return condition() || testsupport::turnLoopUntil(loop, condition, std::chrono::seconds(5),
                                                         std::chrono::milliseconds(2));
    };
    turnUntil([&] { return services.qrCodes && !services.qrCodes->requests.empty(); });
    ASSERT_TRUE(services.qrCodes && !services.qrCodes->requests.empty()) << "no pairing code was made";
    // Asked of the running server, so no port number is fixed in the test. The code's request has
    // been seen by now.
    const auto port = services.server->serviceStatus().socket.port;

    nlohmann::json steps = nlohmann::json::array();
    // A step is an object with one key: the braces around "connect" and "bootstrap" become
    // {"connect":"bootstrap"}, because nlohmann reads a list of pairs that begin with a string as
    // an object. The order matters: the credential used by the second connection comes out of the
    // first.
    for (nlohmann::json step :
         {nlohmann::json{{"connect", "bootstrap"}}, nlohmann::json{{"challenge", nlohmann::json::object()}},
          nlohmann::json{{"bootstrap", nlohmann::json::object()}}, nlohmann::json{{"close", true}},
          nlohmann::json{{"connect", "credential"}}, nlohmann::json{{"hello", {{"nonce", "app-hello"}}}},
          nlohmann::json{{"transaction", {{"action", "prepare"}}}},
          nlohmann::json{{"transaction", {{"action", "finalize"}}}},
          nlohmann::json{{"command", {{"action", "ping"}}}},
          nlohmann::json{{"command", {{"action", "get_status"}}}}})
        steps.push_back(step);
    // The phone runs while this thread waits for it, and the application lives on this thread's
    // loop. The callback turns that loop in the meantime; without it the server could not answer
    // and the phone would wait in vain.
    const auto run = testsupport::runNodePeer("pairing-phone.mjs",
                                              {{"port", port},
                                               {"qrPayload", services.qrCodes->requests.back().payload},
                                               {"deviceID", phoneID},
                                               {"deviceName", "Phone"},
                                               {"steps", steps}},
                                              [&] { loop.poll(); });
    // Everything the phone reported, printed with a failed check, since the failure itself
    // happened in another process.
    const auto dump = nlohmann::json(run.events).dump();

    ASSERT_TRUE(run.first("bootstrapResponse")) << dump;
    EXPECT_EQ(run.first("bootstrapResponse")->at("ok"), true) << dump;
    const auto results = run.all("result");
    // Two commands were sent, ping and get_status, so two results are due. This has to be an
    // assertion, as both entries are indexed below.
    ASSERT_EQ(results.size(), 2u) << dump;
    EXPECT_EQ(results[0].at("result").at("action"), "ping");
    EXPECT_EQ(results[0].at("result").at("ok"), true) << dump;
    // Answered, by whatever the command controller of the day has to say about it.
    EXPECT_EQ(results[1].at("kind"), "result");
    EXPECT_EQ(results[1].at("result").at("action"), "get_status");

    // The controller's flag follows the pairing manager through the loop, so it may lag behind the
    // phone's last answer. The manager and the coordinator are then asked directly.
    turnUntil([&] { return app.isPaired.get(); });
    EXPECT_TRUE(app.isPaired.get());
    EXPECT_TRUE(app.pairingManager()->pairedDeviceForID(phoneID));
    EXPECT_EQ(app.pairingBootstrapSessionCoordinator()->state->kind,
              PairingBootstrapSessionState::Kind::completed);

    // Shut down explicitly and turn the loop once more, so that handlers which are already queued
    // run while the controller and its services still exist.
    app.shutdown();
    loop.poll();
}

}  // namespace
}  // namespace orvanta
