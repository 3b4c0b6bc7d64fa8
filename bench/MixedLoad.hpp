/*
 * Stands in front of two command handlers given to it, passes their calls on, and answers only
 * "media_status" itself, from an engine built for that one request. The constructor writes the
 * player files and brings up the voice and keep-awake parts, turning the main loop by hand while
 * the voice session opens; `start` then arms the timers that make the periodic load, and `stop`
 * ends them. Work passes through `CallTimes` on its way, so that `print` can report how long
 * single calls kept the loop busy. A part that failed to come up leaves a null pointer and a
 * reason, which `start` and `print` go by.
 */
#pragma once

// The application's side of the command bench's mixed load: what runs on the main loop beside the
// phones' commands. A second phone's "media_status" is answered cold every time (a fresh media
// engine over twelve players whose icons are not yet encoded, as after a start); a voice input
// session reads the focused field of a real GTK entry over the accessibility bus; keep-awake is
// switched on and off against logind (a mock on a private system bus); the episode catalog reads
// 4 MiB page-service replies (bench/PageServiceLoad.hpp). Each part that cannot start here says why
// and stays out.

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/Base64.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Json.hpp"
#include "Base/WorkerThread.hpp"
#include "BenchMediaEngine.hpp"
#include "Orvantis/Commands/CommandExecuting.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"
#include "Orvantis/Media/AppIconEncoder.hpp"
#include "Orvantis/Media/MediaCommandHandling.hpp"
#include "Orvantis/Media/MediaImageCodec.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/VoiceInputSessionController.hpp"
#include "PageServiceLoad.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"
#include "Platform/Linux/XTestTextTyping.hpp"
#include "Platform/Simulated/SimulatedDesktopApplications.hpp"
#include "Platform/Simulated/SimulatedPermissions.hpp"
#include "Platform/Simulated/SimulatedWindowSystem.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/Rig.hpp"

namespace bench {

// The longest a call of one kind held the main loop, and how many there were.
struct CallTimes {
    // In seconds; `print` multiplies by 1000 for milliseconds. Neither counter has a lock, so one
    // `CallTimes` belongs to one thread at a time.
    double longest = 0;
    std::size_t calls = 0;

    // Runs `work` and hands back its result. The figures are taken in the destructor of a local
    // guard, so the same code serves work that returns a value and work that returns nothing, and
    // a call left by an exception is counted too. Calls of 2, 5 and 1 ms leave `longest` at 0.005
    // and `calls` at 3.
    template <class F>
    auto time(F&& work) {
        const auto start = std::chrono::steady_clock::now();
        struct Done {
            CallTimes& times;
            std::chrono::steady_clock::time_point start;
            ~Done() {
                times.longest =
                    std::max(times.longest,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                ++times.calls;
            }
        } done{*this, start};
        // The guard is destroyed after this expression has been evaluated, so the second clock
        // reading covers the whole of `work`. Only the time until it returns counts: whatever it
        // leaves for later turns or other threads is not in the figure.
        return work();
    }
};

class MixedLoad final : public orvanta::CommandExecuting, public orvanta::MediaCommandHandling {
public:
    using Authorization = orvanta::CommandExecuting::Authorization;
    using Completion = orvanta::CommandExecuting::Completion;

    // The loop, the clock and both handlers are kept as references and must outlive this object.
    // Construction can take a while and runs other callbacks waiting on the loop, because
    // `startVoice` polls it; so build this on the loop's thread, before the loop runs.
    MixedLoad(base::MainLoop& loop, base::ControlTimeSource& clock, std::filesystem::path folder,
              orvanta::CommandExecuting& others, orvanta::MediaCommandHandling& otherMedia)
        : loop_(loop), clock_(clock), folder_(std::move(folder)), others_(others), otherMedia_(otherMedia) {
        // Comes before anything can ask for media: each engine copies `applications_` and
        // `reading_`, which are filled here.
        writePlayers();
        startVoice();
        startKeepAwake();
    }
    // The timers' callbacks hold `this`, so they are cancelled before the members they use are
    // destroyed.
    ~MixedLoad() override { stop(); }

    // The media sessions as a router finds them.
    std::function<orvanta::MediaCommandHandling&()> mediaSessions() {
        // Returns this object and not `otherMedia_`, so that media commands pass through
        // `handleMediaCommand` below. The function holds `this` and must not be called after the
        // object is gone.
        return [this]() -> orvanta::MediaCommandHandling& { return *this; };
    }

    // "media_status" is answered by a fresh media engine; every other command by `others` or
    // `otherMedia`.
    void executeKeepAwake(const orvanta::CommandMessage& command,
                          const orvanta::InboundCommandContext& context, Authorization isAuthorized,
                          Completion completion) override {
        others_.executeKeepAwake(command, context, std::move(isAuthorized), std::move(completion));
    }
    void executeSystemAction(const orvanta::CommandMessage& command,
                             const orvanta::InboundCommandContext& context, Authorization isAuthorized,
                             Completion completion) override {
        others_.executeSystemAction(command, context, std::move(isAuthorized), std::move(completion));
    }
    void handleMediaCommand(const orvanta::CommandMessage& command, const base::Uuid& connectionID,
                            Authorization isAuthorized, double receiveTime, Completion completion) override {
        if (command.action.kind() != orvanta::CommandAction::mediaStatus) {
            otherMedia_.handleMediaCommand(command, connectionID, std::move(isAuthorized), receiveTime,
                                           std::move(completion));
            return;
        }
        // The engine of the previous reply goes first; its workers have nothing left to do.
        while (engines_.size() > 1) engines_.pop_front();
        // One earlier engine is still alive at this point, so at most two exist: the third request
        // drops the first engine and keeps the second beside the new one. The counter goes up
        // before the name is made, giving "cache-1", "cache-2" and so on; a folder shared between
        // engines would let a later one find icons already encoded.
        engines_.push_back(
            std::make_unique<Engine>(*this, folder_ / ("cache-" + std::to_string(++replies_))));
        auto& engine = *engines_.back();
        // Measures the call up to its return, not the time to the answer, which may reach
        // `completion` in a later turn of the loop.
        status_.time([&] {
            engine.controller->handleMediaCommand(command, connectionID, std::move(isAuthorized), receiveTime,
                                                  std::move(completion));
        });
    }

    // The voice reads and keep-awake switches, each on a timer of the main loop.
    void start() {
        // Null when the voice part could not start; the other parts still run.
        if (voice_) {
            voiceTimer_.schedule(0.2, 0.2, [this] { readField(); });
        }
        pages_.start();
        if (keepAwake_) {
            keepAwakeTimer_.schedule(0.05, 0.05, [this] {
                // Flipped before use: the flag begins as false, so the first tick switches
                // keep-awake on, the second off, and so on.
                keepAwakeOn_ = !keepAwakeOn_;
                keepAwakeCalls_.time([&] { keepAwake_->setEnabled(keepAwakeOn_); });
            });
        }
    }
    // Also called by the destructor, so it has to bear a second call. The figures stay as they are
    // and can be printed afterwards; the voice session and the keep-awake manager are kept until
    // destruction.
    void stop() {
        pages_.stop();
        voiceTimer_.cancel();
        keepAwakeTimer_.cancel();
    }

    void print() const {
        std::printf("  media_status (cold, 12 players): %zu replies, longest call on the loop %.2f ms\n",
                    replies_, status_.longest * 1000);
        // The pointer tells whether the part took part: it is null after any failure in
        // `startVoice`, and then the stored reason is printed in place of figures.
        if (voice_) {
            std::printf(
                "  voice input (AT-SPI, a GTK entry): %zu field reads (%zu answered ok), longest call on the "
                "loop "
                "%.2f ms, longest until answered %.2f ms\n",
                voiceReads_.calls, voiceOk_, voiceReads_.longest * 1000, voiceLongestAnswer_ * 1000);
        } else {
            std::printf("  voice input: left out, %s\n", voiceReason_.c_str());
        }
        if (keepAwake_) {
            std::printf(
                "  keep-awake (logind inhibitor on a mock system bus): %zu switches, longest call %.2f ms; "
                "inhibitor calls on the loop: %zu, longest %.2f ms; hand-offs to its bus thread: %zu, "
                "longest %.2f ms\n",
                keepAwakeCalls_.calls, keepAwakeCalls_.longest * 1000, assertionCalls_->calls,
                assertionCalls_->longest * 1000, assertionHandoffs_->calls,
                assertionHandoffs_->longest * 1000);
        } else {
            std::printf("  keep-awake: left out, %s\n", keepAwakeReason_.c_str());
        }
        pages_.print();
    }

private:
    // The text in `print` also says 12 players, so change both together.
    static constexpr int playerCount = 12;

    // One process's media engine, as right after a start: empty memory, an empty disk cache.
    struct Engine {
        // The applications are copied, so each engine has its own set. The controller is made
        // last, in the body, once the session already has its reading and the encoder exists.
        Engine(MixedLoad& load, const std::filesystem::path& cache)
            : applications(load.applications_), icons(bench::makeIconEncoder(load.loop_, cache)) {
            session.reading = load.reading_;
            controller = surroundings.makeController(load.clock_, session, applications, icons);
        }

        platform::SimulatedDesktopApplications applications;
        bench::FixedSession session;
        bench::InertMediaSurroundings surroundings;
        std::shared_ptr<orvanta::AppIconEncoder> icons;
        // Declared last and so destroyed first, while the session, the applications and the
        // encoder it was made from still exist.
        std::unique_ptr<orvanta::MediaSessionController> controller;
    };

    // Twelve running players with desktop entries and detailed icons; the first one plays in the
    // system session, with artwork.
    void writePlayers() {
        std::filesystem::create_directories(folder_);
        // The index keeps the players apart in every field: number 3 is "org.bench.mixed3",
        // process 2003, launched at 1700000003, with the icon drawn from argument 4.
        for (int i = 0; i < playerCount; ++i) {
            const auto bundle = "org.bench.mixed" + std::to_string(i);
            const auto entry = folder_ / (bundle + ".desktop");
            const auto iconFile = folder_ / (bundle + ".png");
            std::ofstream(entry) << "[Desktop Entry]\nName=Player\n";
            const auto png = *orvanta::encodePng(bench::grainyIcon(static_cast<unsigned>(i + 1)));
            std::ofstream(iconFile, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            // The path of the desktop entry is the key here and is also the application's
            // `bundleLocation` below; the two must stay equal for a running player to be matched
            // with its name and icon file.
            applications_.bundles[entry] =
                platform::ApplicationBundleInfo{.name = "Player " + std::to_string(i), .iconFile = iconFile};
            platform::RunningApplication application;
            application.processIdentifier = 2000 + i;
            application.bundleIdentifier = bundle;
            application.localizedName = "Player " + std::to_string(i);
            application.launchDate = 1700000000.0 + i;
            application.bundleLocation = entry;
            applications_.running.push_back(application);
        }
        // Normalised and turned into Base64 once, here; the engines receive the finished text as
        // part of `reading_`. The player named in the reading is the first in the list,
        // "org.bench.mixed0" with process 2000, so this has to follow the loop.
        const auto art = *orvanta::encodeJpeg(bench::grainyIcon(99), 0.9);
        reading_ = orvanta::NowPlayingReading{
            .playing = true,
            .track =
                orvanta::TrackInfo{.title = "A track",
                                   .artworkData = base::base64Encode(*orvanta::normalizeArtworkData(art))},
            .bundleIdentifier = applications_.running.front().bundleIdentifier,
            .processIdentifier = applications_.running.front().processIdentifier,
            .isSystemSession = true};
    }

    // Builds the part in layers, each needing the one before: rig, accessibility connection,
    // typing, worker thread, controller. The first failure stores a reason and returns with
    // `voice_` null.
    void startVoice() {
        voiceRig_ = std::make_unique<testsupport::Rig>("atspi-session.sh");
        if (!voiceRig_->ready()) {
            voiceReason_ = voiceRig_->unavailableReason();
            return;
        }
        accessibility_ = std::make_unique<platform::AtspiAccessibleText>(
            voiceRig_->value("ATSPI_BUS_ADDRESS"), 0.25, voiceRig_->value("BUS_ADDRESS"),
            voiceRig_->value("DISPLAY"));
        if (!accessibility_->isAvailable()) {
            voiceReason_ = "the accessibility bus did not answer";
            return;
        }
        typing_ = std::make_unique<platform::XTestTextTyping>(voiceRig_->value("DISPLAY"));
        voiceWorker_ = std::make_unique<base::WorkerThread>();
        voice_ = std::make_unique<orvanta::VoiceInputSessionController>(
            clock_, std::make_unique<orvanta::AccessibilityVoiceTextInputSink>(*accessibility_, *typing_,
                                                                               clock_, *voiceWorker_));
        // One session, started before the load; the load reads its field.
        bool started = false;
        // Later reads carry the same session ID, so they depend on this command having succeeded.
        voice_->handleCommand(voiceCommand("voice_input_start"), voiceContext_, true,
                              [&](orvanta::CommandResult result) { started = result.ok; });
        // The loop is not running yet, so it is turned by hand until the answer arrives. The
        // thread sleeps 2 ms only after a poll that returned 0, which puts at most 500 × 2 ms,
        // about one second, of sleep into the wait. A refusal does not end the wait early, since
        // only an ok answer sets `started`.
        for (int turn = 0; turn < 500 && !started; ++turn) {
            if (loop_.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!started) {
            voiceReason_ = "the session did not start on the entry";
            // Dropping the controller is what marks the part as left out for `start` and `print`.
            voice_.reset();
        }
    }

    // Every command names the one session and gets a message ID of its own: the start command is
    // "voice-1", the first field read "voice-2".
    orvanta::CommandMessage voiceCommand(const std::string& action) {
        return orvanta::CommandMessage{action,
                                       base::Json{{"sessionID", voiceSession_}}.dump(),
                                       clock_.wallTime(),
                                       "sig",
                                       std::nullopt,
                                       std::string(voiceContext_.deviceID),
                                       "2.0",
                                       "voice-" + std::to_string(++voiceMessages_)};
    }

    void readField() {
        // One read at a time: a tick that finds the last read unanswered does nothing. The number
        // of calls is therefore the number of reads sent, which can be lower than the number of
        // ticks.
        if (voiceInFlight_) return;
        // Set before the command is sent, because the completion may run inside `handleCommand`.
        // Set afterwards, the flag would then stay true and no further read would go out.
        voiceInFlight_ = true;
        const double sent = clock_.uptime();
        voiceReads_.time([&] {
            voice_->handleCommand(voiceCommand("voice_input_read_field"), voiceContext_, true,
                                  [this, sent](orvanta::CommandResult result) {
                                      // Cleared for a failed answer as well, or one failure would
                                      // end the reads. Failed answers also count towards the
                                      // longest wait, but not towards `voiceOk_`.
                                      voiceInFlight_ = false;
                                      if (result.ok) ++voiceOk_;
                                      voiceLongestAnswer_ =
                                          std::max(voiceLongestAnswer_, clock_.uptime() - sent);
                                  });
        });
    }

    // Times the calls made to the assertion it wraps: those that reach the inhibitor on the
    // caller's thread (the loop's), and those that hand the call to the assertion's bus thread.
    class TimedAssertion final : public orvanta::KeepAwakeIdleSleepControlling {
    public:
        // The counters are shared with `MixedLoad`, which reads them in `print` while the
        // assertion itself sits inside the manager.
        TimedAssertion(std::shared_ptr<orvanta::KeepAwakeIdleSleepControlling> inner,
                       std::shared_ptr<CallTimes> times, std::shared_ptr<CallTimes> handoffs)
            : inner_(std::move(inner)), times_(std::move(times)), handoffs_(std::move(handoffs)) {}
        bool acquire() override {
            return times_->time([&] { return inner_->acquire(); });
        }
        bool release() override {
            return times_->time([&] { return inner_->release(); });
        }
        bool isHeld() override { return inner_->isHeld(); }
        // Has to come from the wrapped assertion: the base class supplies an answer of its own,
        // which would otherwise hide what `inner_` can do.
        bool acquiresInBackground() const override { return inner_->acquiresInBackground(); }
        void acquireInBackground(std::function<void(bool)> completion) override {
            // Times the handing over alone. The completion is passed on untouched, so the wait for
            // it is not measured.
            handoffs_->time([&] { inner_->acquireInBackground(std::move(completion)); });
        }
        void releaseInBackground(std::function<void(bool)> completion) override {
            handoffs_->time([&] { inner_->releaseInBackground(std::move(completion)); });
        }

    private:
        std::shared_ptr<orvanta::KeepAwakeIdleSleepControlling> inner_;
        std::shared_ptr<CallTimes> times_;
        std::shared_ptr<CallTimes> handoffs_;
    };

    // Agrees to everything and does nothing, so no display call mixes with the inhibitor's
    // figures. `isHeld` stays false even after `acquire` has returned true.
    class NoDisplayAssertion final : public orvanta::KeepAwakeIdleSleepControlling {
    public:
        bool acquire() override { return true; }
        bool release() override { return true; }
        bool isHeld() override { return false; }
    };

    // Drops the callback it is given, so it never reports a change; both readings are the
    // default-constructed availability.
    class ClearDisplaySession final : public orvanta::KeepAwakeDisplaySessionObserving {
    public:
        void observe(std::function<void()>) override {}
        void stop() override {}
        orvanta::KeepAwakeDisplayAvailability notified() const override { return {}; }
        orvanta::KeepAwakeDisplayAvailability readAvailability() override { return {}; }
    };

    // No closed-lid helper is installed: the switch only takes the idle inhibitor.
    class NoHelper final : public orvanta::KeepAwakeServiceAccess {
    public:
        platform::DaemonRegistrationStatus registrationStatus() override {
            return platform::DaemonRegistrationStatus::notFound;
        }
        base::Awaitable<orvanta::KeepAwakeServiceResult<>> registerDaemon() override {
            co_return std::unexpected(
                orvanta::KeepAwakeServiceError::of(sentrel::KeepAwakeFailure::unavailable));
        }
        // Succeeds although nothing is registered, while `registerDaemon` and `perform` fail as
        // unavailable.
        base::Awaitable<orvanta::KeepAwakeServiceResult<>> unregisterDaemon() override {
            co_return orvanta::KeepAwakeServiceResult<>{};
        }
        base::Awaitable<orvanta::KeepAwakeServiceResult<sentrel::KeepAwakeReply>> perform(
            orvanta::KeepAwakeDaemonOperation) override {
            co_return std::unexpected(
                orvanta::KeepAwakeServiceError::of(sentrel::KeepAwakeFailure::unavailable));
        }
        void invalidateConnection() override {}
    };

    void startKeepAwake() {
        logindRig_ =
            std::make_unique<testsupport::Rig>("dbus-mock.sh", std::vector<std::string>{"system", "logind"});
        if (!logindRig_->ready()) {
            keepAwakeReason_ = logindRig_->unavailableReason();
            return;
        }
        // Of the four collaborators only `idleSleep` talks to a bus, the rig's own. It is wrapped
        // in `TimedAssertion`, so each acquire or release the manager makes through it lands in
        // one of the two shared counters.
        keepAwake_ = std::make_unique<orvanta::KeepAwakeManager>(
            platform::UserDefaults::memory(), clock_,
            orvanta::KeepAwakeManager::Collaborators{
                .service = std::make_shared<NoHelper>(),
                .idleSleep =
                    std::make_shared<TimedAssertion>(std::make_shared<orvanta::LogindKeepAwakeAssertion>(
                                                         loop_, logindRig_->value("BUS_ADDRESS")),
                                                     assertionCalls_, assertionHandoffs_),
                .displaySleep = std::make_shared<NoDisplayAssertion>(),
                .displaySession = std::make_shared<ClearDisplaySession>(),
            });
        keepAwake_->start();
    }

    base::MainLoop& loop_;
    base::ControlTimeSource& clock_;
    std::filesystem::path folder_;
    orvanta::CommandExecuting& others_;
    orvanta::MediaCommandHandling& otherMedia_;

    platform::SimulatedDesktopApplications applications_;
    std::optional<orvanta::NowPlayingReading> reading_;
    // Newest at the back. An engine has to outlive the call that created it, since its answer may
    // come later.
    std::deque<std::unique_ptr<Engine>> engines_;
    // Counted when a request arrives, not when it is answered; it also numbers the cache folders.
    std::size_t replies_ = 0;
    CallTimes status_;

    // The order of these members matters: they are destroyed from the bottom up, so the controller
    // goes before the worker, the typing and the accessibility connection that its sink refers to,
    // and the rig with their buses goes last.
    std::unique_ptr<testsupport::Rig> voiceRig_;
    std::unique_ptr<platform::AtspiAccessibleText> accessibility_;
    std::unique_ptr<platform::XTestTextTyping> typing_;
    std::unique_ptr<base::WorkerThread> voiceWorker_;
    std::unique_ptr<orvanta::VoiceInputSessionController> voice_;
    std::string voiceReason_;
    std::string voiceSession_ = base::Uuid::random().lowerText();
    orvanta::InboundCommandContext voiceContext_{.connectionID = base::Uuid::random(),
                                                 .deviceID = "b0000000-0000-4000-8000-000000000002"};
    std::size_t voiceMessages_ = 0;
    bool voiceInFlight_ = false;
    std::size_t voiceOk_ = 0;
    CallTimes voiceReads_;
    // In seconds on `clock_`, from sending to the answer; `voiceReads_` holds only the time until
    // the call returned.
    double voiceLongestAnswer_ = 0;
    base::ActivityTimer voiceTimer_{clock_};

    // Declared before the manager, so that the mock bus is still there while the manager is
    // destroyed.
    std::unique_ptr<testsupport::Rig> logindRig_;
    std::unique_ptr<orvanta::KeepAwakeManager> keepAwake_;
    std::string keepAwakeReason_;
    // Created with the object, before the constructor's body runs, because `startKeepAwake` passes
    // them on. They exist even when the part is left out.
    std::shared_ptr<CallTimes> assertionCalls_ = std::make_shared<CallTimes>();
    std::shared_ptr<CallTimes> assertionHandoffs_ = std::make_shared<CallTimes>();
    bool keepAwakeOn_ = false;
    CallTimes keepAwakeCalls_;
    base::ActivityTimer keepAwakeTimer_{clock_};

    PageServiceLoad pages_{loop_, clock_};
};

}  // namespace bench
