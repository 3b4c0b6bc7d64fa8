// The voice input controller with its accessibility work on a real worker thread: steps that
// arrive while a capture or a read is still on the worker. The worker is held at a gate, so
// each step lands exactly while the work is in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "Base/WorkerThread.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "Platform/Simulated/SimulatedAccessibleText.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

constexpr int racePid = 42;
const std::string racePhone = "a0000000-0000-4000-8000-000000000001";
const std::string raceSessionA = "11111111-1111-4111-8111-111111111111";
const std::string raceSessionB = "22222222-2222-4222-8222-222222222222";

using RaceAnswer = std::shared_ptr<std::optional<CommandResult>>;

std::string raceCode(const RaceAnswer& answer) {
    if (!answer->has_value()) return "waiting";
    return (*answer)->ok ? "ok" : (*answer)->error.value_or("?");
}

// One application in front with a focused field reading "before", caret at its end.
struct RaceDesktop {
    explicit RaceDesktop(base::ControlTimeSource& clock) : desktop([&clock] { return clock.uptime(); }) {
        desktop.frontmost = racePid;
        field = desktop.addApplicationWithField(racePid, u"before");
        field->selection = platform::TextRange{6, 0};
        typing.receiver = field;
    }
    platform::SimulatedAccessibilityText desktop;
    platform::SimulatedTextTyping typing;
    std::shared_ptr<platform::SimulatedAccessibleElement> field;
};

class VoiceInputWorkerRaceTests : public ::testing::Test {
protected:
    testsupport::VirtualLoop virtualLoop;
    std::unique_ptr<RaceDesktop> scene;
    // After what its jobs use, before what uses it.
    base::WorkerThread worker;
    std::unique_ptr<VoiceInputSessionController> controller;
    InboundCommandContext context{.connectionID = base::Uuid::random(), .deviceID = racePhone};
    std::promise<void> gate;

    void SetUp() override { freshStart(); }
    void TearDown() override {
        openGate();
        settleWorker();
    }
    // A new desktop and controller, once the worker has nothing left of the previous ones.
    void freshStart() {
        openGate();
        settleWorker();
        controller.reset();
        settleWorker();
        scene = std::make_unique<RaceDesktop>(virtualLoop.clock);
        controller = std::make_unique<VoiceInputSessionController>(
            virtualLoop.clock, std::make_unique<AccessibilityVoiceTextInputSink>(
                                   scene->desktop, scene->typing, virtualLoop.clock, worker));
    }
    platform::SimulatedAccessibleElement& field() { return *scene->field; }

    // Whatever is submitted after this waits until `openGate`.
    void closeGate() {
        gate = std::promise<void>();
        worker.submit([opened = gate.get_future().share()] { opened.wait(); });
    }
    void openGate() {
        try {
            gate.set_value();
        } catch (const std::future_error&) {
        }
    }

    // Turns the loop until `done`, for a few real seconds. Virtual time stands still: the
    // simulated field answers at once, and the worker reads the clock.
    bool turnUntil(const std::function<bool()>& done) {
        return done() || testsupport::turnLoopUntil(virtualLoop.loop, done, std::chrono::seconds(5),
                                                    std::chrono::milliseconds(1));
    }
    // Lets everything already on the worker finish and its answers reach the loop.
    void settleWorker() {
        bool drained = false;
        base::runThenPost(
            worker, virtualLoop.loop, [] { return true; }, [&](bool) { drained = true; });
        EXPECT_TRUE(turnUntil([&] { return drained; }));
        virtualLoop.loop.poll();
    }

    RaceAnswer send(const std::string& action, base::Json payload) {
        auto answer = std::make_shared<std::optional<CommandResult>>();
        CommandMessage command{action, payload.dump(), 1.7e9, "sig", std::nullopt, racePhone, "2.0", "m-1"};
        controller->handleCommand(command, context, true,
                                  [answer](CommandResult result) { *answer = std::move(result); });
        return answer;
    }
    RaceAnswer start(const std::string& session, bool live = false) {
        return send("voice_input_start", {{"sessionID", session}, {"liveOutput", live}});
    }
    std::string settled(const RaceAnswer& answer) {
        turnUntil([&] { return answer->has_value(); });
        return raceCode(answer);
    }
};

TEST_F(VoiceInputWorkerRaceTests, StepsArrivingWhileTheFieldIsCaptured) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        const char* startAnswer;
    };
    const Case cases[] = {
        {"nothing", [] {}, "ok"},
        {"cancel",
         [this] {
             EXPECT_EQ(raceCode(send("voice_input_cancel", {{"sessionID", raceSessionA}})), "ok");
         },
         "VOICE_INPUT_SESSION_CLOSED"},
        {"connection ended", [this] { controller->endSessions(context.connectionID); },
         "VOICE_INPUT_INVALID_SESSION"},
        {"all ended", [this] { controller->endSessions(std::nullopt); }, "VOICE_INPUT_INVALID_SESSION"},
        // Nobody is left to answer; the capture's late answer must not reach a dead controller.
        {"controller gone", [this] { controller.reset(); }, "waiting"},
    };
    for (const auto& testCase : cases) {
        freshStart();
        closeGate();
        auto starting = start(raceSessionA);
        testCase.meanwhile();
        openGate();
        settleWorker();
        EXPECT_EQ(raceCode(starting), testCase.startAnswer) << testCase.name;
        if (!controller) continue;
        EXPECT_FALSE(controller->isCapturing()) << testCase.name;
        const bool started = std::string(testCase.startAnswer) == "ok";
        EXPECT_EQ(controller->hasActiveSession(), started) << testCase.name;
        // No half-made session keeps the field: a new one starts.
        EXPECT_EQ(settled(start(raceSessionB)), "ok") << testCase.name;
    }
}

TEST_F(VoiceInputWorkerRaceTests, StepsArrivingWhileTheFieldIsRead) {
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        const char* readAnswer;
        bool stillActive;
    };
    const Case cases[] = {
        {"nothing", [] {}, "ok", true},
        {"cancel",
         [this] {
             EXPECT_EQ(raceCode(send("voice_input_cancel", {{"sessionID", raceSessionA}})), "ok");
         },
         "VOICE_INPUT_INVALID_SESSION", false},
        {"connection ended", [this] { controller->endSessions(context.connectionID); },
         "VOICE_INPUT_INVALID_SESSION", false},
        // Read as the worker finds the field when the read runs: changed under the session.
        {"the user typed", [this] { field().text = u"before and after"; }, "VOICE_INPUT_TARGET_CHANGED",
         true},
        {"controller gone", [this] { controller.reset(); }, "VOICE_INPUT_INVALID_SESSION", false},
    };
    for (const auto& testCase : cases) {
        freshStart();
        ASSERT_EQ(settled(start(raceSessionA)), "ok") << testCase.name;
        closeGate();
        auto reading = send("voice_input_read_field", {{"sessionID", raceSessionA}});
        testCase.meanwhile();
        openGate();
        settleWorker();
        ASSERT_EQ(raceCode(reading), testCase.readAnswer) << testCase.name;
        if (raceCode(reading) == "ok") {
            EXPECT_EQ((*reading)->data->voiceInputField->text, "before");
        }
        if (controller) {
            EXPECT_EQ(controller->hasActiveSession(), testCase.stillActive) << testCase.name;
        }
    }
}

TEST_F(VoiceInputWorkerRaceTests, LiveTextIsShownAndTakenBackThroughTheWorker) {
    ASSERT_EQ(settled(start(raceSessionA, true)), "ok");
    EXPECT_EQ(
        settled(send("voice_input_update", {{"sessionID", raceSessionA}, {"revision", 1}, {"text", " hi"}})),
        "ok");
    EXPECT_EQ(*field().text, u"before hi");
    // A cancel sent while the next preview is still on the worker lets it finish, then takes
    // all live text back.
    closeGate();
    auto preview =
        send("voice_input_update", {{"sessionID", raceSessionA}, {"revision", 2}, {"text", " hid"}});
    auto cancelled = send("voice_input_cancel", {{"sessionID", raceSessionA}});
    EXPECT_EQ(raceCode(preview), "waiting");
    EXPECT_EQ(raceCode(cancelled), "waiting");
    openGate();
    EXPECT_EQ(settled(cancelled), "ok");
    EXPECT_EQ(raceCode(preview), "ok");
    EXPECT_EQ(*field().text, u"before");
    EXPECT_EQ(field().selection, (platform::TextRange{6, 0}));
}

}  // namespace
}  // namespace orvanta
