/*
 * Runs the keep-awake service against an in-memory registration and an in-memory daemon, all on
 * virtual time. A request first depends on the registration status, then goes out over a
 * connection that later requests reuse; activation asks for the status beforehand and replaces an
 * idle daemon of another build by unregistering and registering it. The mock daemon posts its
 * replies to the loop instead of answering inside call(), so a test must turn the loop before it
 * sees a result. Tests steer the run through shared fields such as daemonBuild, failWith and the
 * failure queues, and read the outcome from counters, recorded calls and log lines.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Base/Log.hpp"
#include "Orvantis/KeepAwake/NativeKeepAwakeService.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using platform::DaemonRegistrationStatus;
using sentrel::KeepAwakeFailure;
using sentrel::KeepAwakeReply;

// The service management in memory; each register or unregister call takes its next scripted
// outcome (success when none is left).
class ScriptedRegistration final : public platform::DaemonServiceRegistration {
public:
    DaemonRegistrationStatus status() override { return current; }
    // Uses up registerFailures before it looks at the queue shared with unregistering. An attempt
    // that fails this way still counts in registrations, but leaves current as it was and does not
    // run afterChange.
    base::Awaitable<Result> registerDaemon() override {
        ++registrations;
        if (!registerFailures.empty()) {
            auto error = registerFailures.front();
            registerFailures.pop_front();
            co_return std::unexpected(error);
        }
        co_return next(DaemonRegistrationStatus::enabled);
    }
    base::Awaitable<Result> unregisterDaemon() override {
        ++unregistrations;
        co_return next(DaemonRegistrationStatus::notRegistered);
    }

    // What status() reports. It starts as enabled, so a test that sets nothing reaches the daemon
    // without registering first.
    DaemonRegistrationStatus current = DaemonRegistrationStatus::enabled;
    // Shared by registering and unregistering through next(); registerFailures is for a test that
    // wants the unregistration to succeed and only the registration after it to fail.
    std::deque<platform::DaemonRegistrationError> failures;
    std::deque<platform::DaemonRegistrationError> registerFailures;
    // Runs after every successful (un)registration, e.g. to install a new daemon build.
    std::function<void()> afterChange;
    int registrations = 0;
    int unregistrations = 0;

private:
    // Takes one scripted failure if there is one. Otherwise current is set before afterChange
    // runs, because the tests' hooks read current to tell a registration from an unregistration.
    Result next(DaemonRegistrationStatus onSuccess) {
        if (!failures.empty()) {
            auto error = failures.front();
            failures.pop_front();
            return std::unexpected(error);
        }
        current = onSuccess;
        if (afterChange) afterChange();
        return {};
    }
};

// A daemon in memory: `answer` gives the reply line for a selector, or none to stay silent.
class ScriptedConnector final : public platform::DaemonConnector {
public:
    // Holds plain references, so the loop and the connector must still exist whenever it is
    // called.
    struct Connection final : platform::DaemonConnection {
        Connection(base::MainLoop& loop, ScriptedConnector& owner) : loop(loop), owner(owner) {}
        // Records the selector, then goes one of three ways: failWith posts an error, an empty
        // answer parks the completion in silent, and anything else is posted as the reply. The
        // completion is never run from inside call(), so the service cannot come to rely on an
        // immediate answer.
        void call(std::string_view selector, Completion completion) override {
            owner.calls.emplace_back(selector);
            if (owner.failWith) {
                // Shared ownership keeps the posted lambda copyable even if a Completion can only
                // be moved. The error is copied in, since a test may change failWith before the
                // task runs.
                auto shared = std::make_shared<Completion>(std::move(completion));
                loop.post([shared, error = *owner.failWith] { (*shared)(std::unexpected(error)); });
                return;
            }
            auto reply = owner.answer(std::string(selector));
            if (!reply) {
                silent.push_back(std::move(completion));
                return;
            }
            auto shared = std::make_shared<Completion>(std::move(completion));
            loop.post([shared, reply = *reply] { (*shared)(reply); });
        }
        void invalidate() override { invalidated = true; }

        base::MainLoop& loop;
        ScriptedConnector& owner;
        // Completions of unanswered calls, kept even after invalidate() so that a test can answer
        // one too late.
        std::deque<Completion> silent;
        // Only a mark for the tests to read; call() works the same after it.
        bool invalidated = false;
    };

    explicit ScriptedConnector(base::MainLoop& loop) : loop(loop) {}
    // Ignores the callback it is given. Every connection is kept in order, so a test can count how
    // often the service connected and look at one it has given up.
    std::shared_ptr<platform::DaemonConnection> connect(std::function<void()>) override {
        connections.push_back(std::make_shared<Connection>(loop, *this));
        return connections.back();
    }

    base::MainLoop& loop;
    std::function<std::optional<std::string>(const std::string&)> answer;
    // Set: every call fails so, as a connection that never reached the daemon does.
    std::optional<std::error_code> failWith;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::string> calls;
};

// Builds a version 1 reply line. With an empty build the reply names none, which is how a test
// below plays a daemon logged as "legacy".
std::string replyText(bool active, std::optional<std::string> build,
                      std::optional<KeepAwakeFailure> failure = {}, bool occupied = false) {
    return KeepAwakeReply{1, active, false, occupied, failure, std::move(build)}.encode();
}

class NativeKeepAwakeServiceTest : public ::testing::Test {
protected:
    NativeKeepAwakeServiceTest() {
        // The sink is not tied to the service under test, so the destructor takes it out again;
        // otherwise later log lines would still go to this fixture's records.
        base::setLogSink(log);
        // By default the daemon is this application's build and grants every call.
        connector->answer = [this](const std::string& selector) -> std::optional<std::string> {
            // Active for every selector except deactivate and status. daemonBuild is read at each
            // call, so a hook can change the build between two calls of one request.
            return replyText(selector != "deactivateWithReply:" && selector != "statusWithReply:",
                             daemonBuild);
        };
    }
    ~NativeKeepAwakeServiceTest() override { base::setLogSink(nullptr); }

    // Runs `perform` to its end on virtual time.
    KeepAwakeServiceResult<KeepAwakeReply> perform(KeepAwakeDaemonOperation operation,
                                                   double allowSeconds = 30) {
        std::optional<KeepAwakeServiceResult<KeepAwakeReply>> result;
        base::spawn(loop.loop,
                    [&]() -> base::Awaitable<void> { result = co_await service.perform(operation); });
        // Moves time in steps of 0.05 seconds and stops at the first step that brings a result.
        // The default limit of 30 seconds leaves room for the answer timeout of about ten.
        for (double waited = 0; !result && waited < allowSeconds; waited += 0.05) loop.advance(0.05);
        EXPECT_TRUE(result) << "perform did not finish";
        // Lets the helper return after the failed expectation above; no test here expects storage,
        // so the value cannot pass for a wanted outcome.
        return result.value_or(std::unexpected(KeepAwakeServiceError::of(KeepAwakeFailure::storage)));
    }

    // Counts records whose whole message equals the text, each comparison adding 0 or 1; a message
    // that merely contains it does not count.
    std::size_t logLines(std::string_view text) const {
        std::size_t count = 0;
        for (const auto& record : log->records()) count += record.message == text;
        return count;
    }

    std::shared_ptr<base::MemoryLogSink> log = std::make_shared<base::MemoryLogSink>();
    testsupport::VirtualLoop loop;
    std::shared_ptr<ScriptedRegistration> registration = std::make_shared<ScriptedRegistration>();
    std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>(loop.loop);
    // The build named in replies. It starts equal to the "41" given to the service, so no
    // replacement begins unless a test changes it.
    std::optional<std::string> daemonBuild = "41";
    bool installedRelease = true;
    // The default answer does not look at this; a test that sets it must also install an answer
    // that does.
    bool occupiedElsewhere = false;
    bool programReplaced = false;
    // Declared last because it is built from the members above. The two lambdas read their flags
    // when called, so a test can flip installedRelease or programReplaced after construction.
    NativeKeepAwakeService service{loop.clock,
                                   registration,
                                   connector,
                                   "41",
                                   [this] { return installedRelease; },
                                   [this] { return programReplaced; }};
};

// A call that never reached the daemon fails with what kept it away, activation's build check
// included; a daemon closing the connection unanswered is told apart by whether this program's
// file was replaced since it started.
TEST_F(NativeKeepAwakeServiceTest, SaysWhatKeptACallFromTheDaemon) {
    using ConnectionError = platform::DaemonConnectionError;
    using Problem = KeepAwakeDaemonProblem;
    const struct {
        ConnectionError error;
        bool replaced;
        Problem problem;
    } cases[] = {
        {ConnectionError::socketMissing, false, Problem::socketMissing},
        {ConnectionError::notListening, false, Problem::notListening},
        {ConnectionError::notPermitted, false, Problem::notPermitted},
        {ConnectionError::untrusted, false, Problem::untrusted},
        {ConnectionError::refusedByDaemon, false, Problem::refusesClient},
        {ConnectionError::refusedByDaemon, true, Problem::programReplaced},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.problem));
        // Also hits the status call that activation makes first, so activating and deactivating
        // must report the same problem.
        connector->failWith = make_error_code(row.error);
        programReplaced = row.replaced;
        for (const auto operation :
             {KeepAwakeDaemonOperation::activate, KeepAwakeDaemonOperation::deactivate}) {
            const auto reply = perform(operation);
            ASSERT_FALSE(reply);
            EXPECT_TRUE(reply.error().is(KeepAwakeFailure::unavailable));
            EXPECT_EQ(reply.error().problem, row.problem);
            // The failed connection is not kept, so the next operation in the loop has to connect
            // anew.
            EXPECT_FALSE(service.hasConnection());
        }
    }
    // A plain system error instead of a DaemonConnectionError. programReplaced is still true from
    // the last row, which shows that it has no say in this case.
    connector->failWith = std::make_error_code(std::errc::connection_reset);
    const auto lost = perform(KeepAwakeDaemonOperation::renew);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().problem, Problem::lost);
}

TEST_F(NativeKeepAwakeServiceTest, ChecksTheBuildBeforeActivating) {
    const auto reply = perform(KeepAwakeDaemonOperation::activate);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->active);
    // The status reply names build 41, the service's own, so activation follows at once without
    // touching the registration.
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"statusWithReply:", "activateWithReply:"}));
    EXPECT_TRUE(perform(KeepAwakeDaemonOperation::renew));
    EXPECT_EQ(connector->connections.size(), 1u) << "one connection for every call";
}

TEST_F(NativeKeepAwakeServiceTest, AnUnapprovedDaemonIsNotCalled) {
    for (const auto status : {DaemonRegistrationStatus::requiresApproval,
                              DaemonRegistrationStatus::notRegistered, DaemonRegistrationStatus::notFound}) {
        registration->current = status;
        const auto reply = perform(KeepAwakeDaemonOperation::status);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().is(KeepAwakeFailure::unavailable));
    }
    // Not even a connection may be opened: the registration status alone decides.
    EXPECT_TRUE(connector->connections.empty());
}

TEST_F(NativeKeepAwakeServiceTest, ASilentDaemonTimesOutEveryPendingRequest) {
    connector->answer = [](const std::string&) { return std::nullopt; };
    std::vector<KeepAwakeServiceResult<KeepAwakeReply>> results;
    // Two requests wait on the same connection, so its loss has to end both and not just the older
    // one.
    for (int i = 0; i < 2; ++i) {
        base::spawn(loop.loop, [&]() -> base::Awaitable<void> {
            results.push_back(co_await service.perform(KeepAwakeDaemonOperation::renew));
        });
    }
    // Both requests started at time zero and their limit lies between 9.9 and 10.1 seconds, so
    // here they are still pending and 0.2 seconds later both are over.
    loop.advance(9.9);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(service.pendingRequests(), 2u);
    loop.advance(0.2);
    ASSERT_EQ(results.size(), 2u);
    for (const auto& result : results) {
        EXPECT_TRUE(!result && result.error().is(KeepAwakeFailure::unavailable));
        EXPECT_EQ(result.error().problem, KeepAwakeDaemonProblem::noAnswer);
    }
    EXPECT_TRUE(connector->connections.front()->invalidated);
    EXPECT_FALSE(service.hasConnection());

    // A reply that arrives after its request timed out is ignored.
    auto late = std::move(connector->connections.front()->silent.front());
    // Called by hand after this request has already delivered its result; the poll then runs
    // whatever that may have queued.
    late(replyText(true, "41"));
    loop.poll();

    connector->answer = [](const std::string&) { return replyText(false, "41"); };
    EXPECT_TRUE(perform(KeepAwakeDaemonOperation::status));
    EXPECT_EQ(connector->connections.size(), 2u) << "the next call opens a new connection";
}

TEST_F(NativeKeepAwakeServiceTest, RefusesRepliesItCannotTrust) {
    // A valid reply. JSON allows spaces after a value, so once padded it can only be refused for
    // its length.
    const std::string padded = R"({"version":1,"active":false,"recoveryRequired":false,"occupied":false})";
    // The first text is filled up to exactly 4096 bytes, one more than the longest accepted below.
    // The others are empty, not JSON, and of a version other than 1.
    const std::string cases[] = {
        padded + std::string(4096 - padded.size(), ' '),
        "",
        "not json",
        R"({"version":2,"active":false,"recoveryRequired":false,"occupied":false})",
    };
    for (const auto& text : cases) {
        connector->answer = [&](const std::string&) { return text; };
        const auto reply = perform(KeepAwakeDaemonOperation::status);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().is(KeepAwakeFailure::incompatible)) << text.size();
    }
    connector->answer = [&](const std::string&) { return padded + std::string(4095 - padded.size(), ' '); };
    EXPECT_TRUE(perform(KeepAwakeDaemonOperation::status)) << "4095 bytes are still a reply";
}

TEST_F(NativeKeepAwakeServiceTest, ReplacesAnIdleDaemonOfAnotherBuildOnce) {
    // One round with a daemon that names build 40 and one with a daemon that names none; the log
    // line calls the second "legacy".
    for (const std::optional<std::string>& oldBuild :
         {std::optional<std::string>("40"), std::optional<std::string>()}) {
        log->clear();
        // The registration and the log are shared by both rounds, so they are reset for the counts
        // below to mean one round.
        registration->registrations = registration->unregistrations = 0;
        daemonBuild = oldBuild;
        // Runs after both halves of the replacement. Unregistering leaves current at notRegistered
        // and the old build in place; registering sets enabled and only then brings build 41,
        // which the next status call finds.
        registration->afterChange = [this] {
            if (registration->current == DaemonRegistrationStatus::enabled) daemonBuild = "41";
        };
        // A service does not attempt a second replacement, as the next test shows, so each round
        // needs its own.
        NativeKeepAwakeService fresh(loop.clock, registration, connector, "41", [] { return true; });
        std::optional<KeepAwakeServiceResult<KeepAwakeReply>> result;
        base::spawn(loop.loop, [&]() -> base::Awaitable<void> {
            result = co_await fresh.perform(KeepAwakeDaemonOperation::activate);
        });
        // At most 100 steps of 0.1, so ten virtual seconds for the whole replacement.
        for (int i = 0; i < 100 && !result; ++i) loop.advance(0.1);
        ASSERT_TRUE(result && *result);
        EXPECT_TRUE((*result)->active);
        EXPECT_EQ(registration->unregistrations, 1);
        EXPECT_EQ(registration->registrations, 1);
        EXPECT_EQ(
            logLines("Updating approved closed-lid helper from " + oldBuild.value_or("legacy") + " to 41"),
            1u);
    }
}

TEST_F(NativeKeepAwakeServiceTest, DoesNotReplaceADaemonInUseOrTwice) {
    daemonBuild = "40";
    // Only the status reply can say occupied, because that is the one activation looks at before
    // it decides on a replacement.
    connector->answer = [this](const std::string& selector) -> std::optional<std::string> {
        return replyText(false, daemonBuild, std::nullopt,
                         selector == "statusWithReply:" && occupiedElsewhere);
    };
    occupiedElsewhere = true;
    // The daemon's status reply says build 40 and occupied but carries no failure; busy and the
    // empty build come from the service, which gives up before unregistering.
    EXPECT_EQ(perform(KeepAwakeDaemonOperation::activate),
              (KeepAwakeReply{1, false, false, true, KeepAwakeFailure::busy, std::nullopt}));
    EXPECT_EQ(registration->unregistrations, 0);

    // The replacement keeps the old build: a second attempt is refused.
    occupiedElsewhere = false;
    // No afterChange is set here, so registering again leaves daemonBuild at 40 and the check
    // after the replacement fails as the first one did.
    const auto first = perform(KeepAwakeDaemonOperation::activate);
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().is(KeepAwakeFailure::incompatible));
    EXPECT_EQ(registration->unregistrations, 1);
    const auto second = perform(KeepAwakeDaemonOperation::activate);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(KeepAwakeFailure::incompatible));
    // Still one: the second refusal comes without taking the daemon down again.
    EXPECT_EQ(registration->unregistrations, 1);
}

TEST_F(NativeKeepAwakeServiceTest, RetriesARegistrationWhileTheOldDaemonIsTakenDown) {
    daemonBuild = "40";
    registration->afterChange = [this] {
        if (registration->current == DaemonRegistrationStatus::enabled) daemonBuild = "41";
    };
    // An error of this domain and code counts as the old daemon still going away and is retried;
    // the systemd error in the next test is not.
    const platform::DaemonRegistrationError beingRemoved{"SMAppServiceErrorDomain", 1, "in progress"};
    // Two failures and then success make three attempts, at about 0, 1 and 6 seconds of virtual
    // time.
    registration->registerFailures = {beingRemoved, beingRemoved};
    std::optional<KeepAwakeServiceResult<KeepAwakeReply>> result;
    base::spawn(loop.loop, [&]() -> base::Awaitable<void> {
        result = co_await service.perform(KeepAwakeDaemonOperation::activate);
    });
    loop.advance(0.5);
    EXPECT_EQ(registration->registrations, 1);
    // The line is written when the wait begins, not when the retry is made: one attempt so far and
    // already one line.
    EXPECT_EQ(logLines("Retrying closed-lid service registration after bootout"), 1u);
    loop.advance(1.0);
    EXPECT_EQ(registration->registrations, 2);
    EXPECT_EQ(logLines("Retrying closed-lid service registration after bootout"), 2u);
    // Brings the time to 5.9 seconds. The second attempt came at about 1, so the third is due near
    // 6 and falls into the 0.2 seconds that follow.
    loop.advance(4.4);
    EXPECT_FALSE(result) << "the second wait is five seconds";
    loop.advance(0.2);
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE((*result)->active);
    EXPECT_EQ(registration->registrations, 3);
}

TEST_F(NativeKeepAwakeServiceTest, AnyOtherRegistrationFailureEndsTheUpdate) {
    daemonBuild = "40";
    registration->registerFailures = {{"systemd", 13, "not allowed"}};
    const auto reply = perform(KeepAwakeDaemonOperation::activate);
    ASSERT_TRUE(reply);
    // A failed registration is no error of perform(). The caller gets a reply equal to the
    // daemon's own status reply, inactive and naming build 40, although activation was asked for.
    EXPECT_EQ(*reply, (KeepAwakeReply{1, false, false, false, std::nullopt, "40"})) << "a neutral reply";
    EXPECT_EQ(logLines("Closed-lid registration failed: systemd 13"), 1u);
}

TEST_F(NativeKeepAwakeServiceTest, TriesOnceMoreWhenTheDaemonMakesWayForAnUpdate) {
    int calls = 0;
    connector->answer = [&](const std::string&) -> std::optional<std::string> {
        // Only the first reply carries the failure, so a single further try is enough to succeed.
        return ++calls == 1 ? replyText(false, "41", KeepAwakeFailure::incompatible) : replyText(false, "41");
    };
    std::optional<KeepAwakeServiceResult<KeepAwakeReply>> result;
    base::spawn(loop.loop, [&]() -> base::Awaitable<void> {
        result = co_await service.perform(KeepAwakeDaemonOperation::deactivate);
    });
    // The second try waits a little, between 0.3 and 0.4 seconds, and then uses a new connection,
    // since the first belongs to the daemon that is leaving.
    loop.advance(0.3);
    EXPECT_FALSE(result);
    loop.advance(0.1);
    ASSERT_TRUE(result && *result);
    EXPECT_FALSE((*result)->failure);
    EXPECT_EQ(connector->connections.size(), 2u);
    EXPECT_TRUE(connector->connections.front()->invalidated);
}

TEST_F(NativeKeepAwakeServiceTest, RegistersOnlyTheInstalledRelease) {
    registration->current = DaemonRegistrationStatus::notRegistered;
    installedRelease = false;
    std::optional<KeepAwakeServiceResult<>> result;
    base::spawn(loop.loop, [&]() -> base::Awaitable<void> { result = co_await service.registerDaemon(); });
    // No time is advanced: the refusal must come at once, before the registration is asked for
    // anything.
    loop.poll();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().is(KeepAwakeFailure::unavailable));
    EXPECT_EQ(registration->registrations, 0);
}

}  // namespace
}  // namespace orvanta
