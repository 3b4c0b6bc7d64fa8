/*
 * Sends each daemon operation as a call with its own id over one shared connection, opened on
 * first use, and turns the answer, a lost connection or a time-out into one result for the waiting
 * coroutine. Callers enter through perform, which goes through sendChecked and, when an activate
 * meets a daemon of another build, replaceHelper; their calls to the daemon end in request.
 * Dropping the connection renews connectionID_ and fails what is in pending_. Code that resumes
 * after an await therefore compares the id it saved with the current one and gives up with
 * `unavailable` if they differ.
 */
#include "Orvantis/KeepAwake/NativeKeepAwakeService.hpp"

#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace orvanta {

using platform::DaemonRegistrationStatus;
using sentrel::KeepAwakeFailure;
using sentrel::KeepAwakeReply;

namespace {

// The service management's answer while an unregistered daemon is still being taken down.
constexpr std::string_view serviceManagementDomain = "SMAppServiceErrorDomain";
constexpr std::int64_t stillBeingRemoved = 1;

std::unexpected<KeepAwakeServiceError> keepAwakeFailure(KeepAwakeFailure kind) {
    return std::unexpected(KeepAwakeServiceError::of(kind));
}

// Carries over only the version and the build and leaves the other fields at their defaults, so no
// lease state from the earlier answer is passed on.
KeepAwakeReply neutralReply(const KeepAwakeReply& from) {
    KeepAwakeReply reply;
    reply.version = from.version;
    reply.helperBuild = from.helperBuild;
    return reply;
}

}  // namespace

NativeKeepAwakeService::NativeKeepAwakeService(
    base::ControlTimeSource& clock, std::shared_ptr<platform::DaemonServiceRegistration> registration,
    std::shared_ptr<platform::DaemonConnector> connector, std::optional<std::string> applicationBuild,
    std::function<bool()> isInstalledRelease, std::function<bool()> programReplaced)
    : clock_(clock),
      registration_(std::move(registration)),
      connector_(std::move(connector)),
      applicationBuild_(std::move(applicationBuild)),
      isInstalledRelease_(std::move(isInstalledRelease)),
      programReplaced_(std::move(programReplaced)) {}

NativeKeepAwakeService::~NativeKeepAwakeService() {
    // Goes first, so that callbacks set off by the teardown below find the weak pointer expired
    // and leave the dying object alone.
    lifetime_.reset();
    invalidateConnection();
}

std::shared_ptr<platform::DaemonConnection> NativeKeepAwakeService::makeConnection() {
    if (connection_) return connection_;
    connection_ = connector_->connect([this, weak = std::weak_ptr(lifetime_), id = connectionID_] {
        // A late notice about an older connection does nothing.
        if (!weak.expired() && connectionID_ == id) invalidateConnection();
    });
    return connection_;
}

void NativeKeepAwakeService::invalidateConnection() {
    dropConnection(KeepAwakeDaemonProblem::none);
}

// The order matters. The connection is taken out and the id renewed before `invalidate`, so a
// notice from the old connection no longer matches and cannot come back in here. The map is
// emptied before its requests are completed, so a request made meanwhile goes into the fresh map
// and not into the one being walked.
void NativeKeepAwakeService::dropConnection(KeepAwakeDaemonProblem problem) {
    auto old = std::exchange(connection_, nullptr);
    connectionID_ = base::Uuid::random();
    if (old) old->invalidate();
    auto pending = std::exchange(pending_, {});
    for (auto& [id, request] : pending)
        complete(*request,
                 std::unexpected(KeepAwakeServiceError{KeepAwakeFailure::unavailable, {}, problem}));
}

KeepAwakeDaemonProblem NativeKeepAwakeService::problemOf(const std::error_code& error) const {
    using Problem = KeepAwakeDaemonProblem;
    using platform::DaemonConnectionError;
    // Another category's numbers mean something else, so they must not be cast to this enum.
    if (error.category() != platform::daemonConnectionCategory()) return Problem::lost;
    switch (static_cast<DaemonConnectionError>(error.value())) {
        case DaemonConnectionError::socketMissing: return Problem::socketMissing;
        case DaemonConnectionError::notListening: return Problem::notListening;
        case DaemonConnectionError::notPermitted: return Problem::notPermitted;
        case DaemonConnectionError::untrusted: return Problem::untrusted;
        case DaemonConnectionError::refusedByDaemon:
            // The daemon serves only the program file installed now; a process started from the
            // file an upgrade replaced is refused for that.
            return programReplaced_ && programReplaced_() ? Problem::programReplaced : Problem::refusesClient;
    }
    // Reached for a value that matches none of the cases above.
    return Problem::lost;
}

// The first result stands: a second call for the same request returns at the check. The result is
// stored before `finish`, because the waiter dereferences it as soon as it wakes.
void NativeKeepAwakeService::complete(Request& request, ReplyResult result) {
    request.timeout.cancel();
    if (request.done.finished()) return;
    request.result = std::move(result);
    request.done.finish();
}

// Fails without opening a connection unless the registration is enabled. Otherwise it waits until
// decodeReply or dropConnection completes the request, so a result is present whenever the wait
// ends.
base::Awaitable<NativeKeepAwakeService::ReplyResult> NativeKeepAwakeService::request(
    KeepAwakeDaemonOperation operation) {
    if (registration_->status() != DaemonRegistrationStatus::enabled)
        co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    auto connection = makeConnection();
    const auto id = base::Uuid::random();
    auto pending = std::make_shared<Request>();
    // Entered before the call is made, so that an answer finds its request however early it comes.
    pending_[id] = pending;
    pending->timeout =
        base::spawn(clock_.loop(), [this, weak = std::weak_ptr(lifetime_), id]() -> base::Awaitable<void> {
            co_await clock_.sleep(requestTimeout);
            // A silent daemon costs the whole connection: other requests still waiting on it fail
            // with `noAnswer` as well, even if their own ten seconds are not over.
            if (!weak.expired() && pending_.contains(id)) dropConnection(KeepAwakeDaemonProblem::noAnswer);
        });
    connection->call(sentrel::selector(daemonCall(operation)),
                     [this, weak = std::weak_ptr(lifetime_), id](platform::DaemonConnection::Reply reply) {
                         if (!weak.expired()) decodeReply(id, std::move(reply));
                     });
    // This pointer refers to `done` but shares ownership of the whole Request, which keeps the
    // signal alive after the entry has left pending_.
    co_await base::OneShotSignal::wait(std::shared_ptr<base::OneShotSignal>(pending, &pending->done));
    co_return std::move(*pending->result);
}

void NativeKeepAwakeService::decodeReply(const base::Uuid& id, platform::DaemonConnection::Reply reply) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;  // it already failed
    auto request = found->second;
    // Removed before it is completed, so that the invalidateConnection calls below fail only the
    // other waiting requests and this one keeps its specific reason.
    pending_.erase(found);
    if (!reply) {
        complete(*request, std::unexpected(KeepAwakeServiceError{
                               KeepAwakeFailure::unavailable, {}, problemOf(reply.error())}));
        invalidateConnection();
        return;
    }
    // A reply of 4095 bytes is still decoded; one of 4096 is treated like an undecodable one or
    // one of another version, as `incompatible`.
    if (reply->size() <= maximumReplySize) {
        if (auto decoded = KeepAwakeReply::decode(*reply);
            decoded && decoded->version == KeepAwakeReply::currentVersion) {
            complete(*request, std::move(*decoded));
            return;
        }
    }
    complete(*request, keepAwakeFailure(KeepAwakeFailure::incompatible));
    invalidateConnection();
}

// Only an activate with a known application build is checked; other operations go straight to the
// daemon. The check asks for the status first and then activates, reports the daemon busy, or
// replaces it.
base::Awaitable<NativeKeepAwakeService::ReplyResult> NativeKeepAwakeService::sendChecked(
    KeepAwakeDaemonOperation operation) {
    if (operation != KeepAwakeDaemonOperation::activate || !applicationBuild_) {
        auto reply = co_await request(operation);
        co_return reply;
    }
    // Opening a connection keeps the id and only dropping one renews it, so this value is right
    // even when the request below is the first to connect.
    const auto generation = connectionID_;
    auto status = co_await request(KeepAwakeDaemonOperation::status);
    // A call that failed says why; its failure also ended the connection.
    if (!status) co_return status;
    if (connectionID_ != generation) co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    if (status->failure == KeepAwakeFailure::incompatible) co_return status;
    // Only equality counts, not which build is newer: with application build "42", a helper of
    // "41" and one of "43" both go on to the replacement. A helper that reports no build never
    // matches, since applicationBuild_ has a value here.
    if (status->helperBuild == applicationBuild_) {
        auto reply = co_await request(KeepAwakeDaemonOperation::activate);
        co_return reply;
    }
    if (status->occupied) {
        // Another client holds the daemon; it is not replaced under it.
        KeepAwakeReply busy;
        busy.occupied = true;
        busy.failure = KeepAwakeFailure::busy;
        co_return busy;
    }
    // Without this limit, a daemon that still reports another build after its replacement would be
    // unregistered and registered again on every activate.
    if (attemptedHelperUpdate_) co_return keepAwakeFailure(KeepAwakeFailure::incompatible);
    auto replaced = co_await replaceHelper(*status);
    co_return replaced;
}

// Replaces the daemon in a fixed order: deactivate it and see that it is idle, unregister,
// register, confirm the new build by its status, and only then activate. Both awaits and the user
// can change the registration in between, so its status is read again after the steps.
base::Awaitable<NativeKeepAwakeService::ReplyResult> NativeKeepAwakeService::replaceHelper(
    const KeepAwakeReply& status) {
    if (auto installed = checkInstallLocation(); !installed) co_return std::unexpected(installed.error());
    auto generation = connectionID_;
    auto idle = co_await request(KeepAwakeDaemonOperation::deactivate);
    if (!idle) co_return idle;
    if (connectionID_ != generation) co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    // A daemon that is not idle is not replaced.
    if (idle->active || idle->recoveryRequired || idle->occupied || idle->failure) co_return idle;
    if (registration_->status() != DaemonRegistrationStatus::enabled)
        co_return keepAwakeFailure(KeepAwakeFailure::unavailable);

    // Set before unregistering, so a replacement that fails at a later step also counts as the one
    // attempt.
    attemptedHelperUpdate_ = true;
    invalidateConnection();
    // Read again because the line above has just renewed the id; with the older value the checks
    // below would always fail.
    generation = connectionID_;
    sentrel::keepAwakeLogger().notice("Updating approved closed-lid helper from {} to {}",
                                      base::pub(status.helperBuild.value_or("legacy")),
                                      base::pub(applicationBuild_.value_or("")));
    auto unregistered = co_await registration_->unregisterDaemon();
    if (!unregistered) co_return std::unexpected(KeepAwakeServiceError{std::nullopt, unregistered.error()});
    auto registered = co_await registerWithRetry();
    if (!registered) {
        const auto& error = registered.error().registration;
        sentrel::keepAwakeLogger().error("Closed-lid registration failed: {} {}", base::pub(error.domain),
                                         base::pub(error.code));
        // The registration's present state decides, not the error alone: a daemon that is
        // unregistered or awaits approval gives a neutral reply, and other states pass the error
        // on.
        const auto now = registration_->status();
        if (now == DaemonRegistrationStatus::notRegistered ||
            now == DaemonRegistrationStatus::requiresApproval) {
            co_return neutralReply(*idle);
        }
        co_return std::unexpected(registered.error());
    }
    if (connectionID_ != generation) co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    const auto now = registration_->status();
    // The user must approve the new registration first.
    if (now == DaemonRegistrationStatus::requiresApproval) co_return neutralReply(*idle);
    if (now != DaemonRegistrationStatus::enabled) co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    auto again = co_await request(KeepAwakeDaemonOperation::status);
    if (connectionID_ != generation) co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    // A successful registration does not show which build is answering, so the lease is asked for
    // only once the status names this build.
    if (again && again->helperBuild == applicationBuild_) {
        auto reply = co_await request(KeepAwakeDaemonOperation::activate);
        co_return reply;
    }
    co_return keepAwakeFailure(KeepAwakeFailure::incompatible);
}

// Makes at most two attempts. Only a decoded reply that itself names `incompatible` leads to the
// second; an error, including the `incompatible` that decodeReply raises for an unreadable answer,
// is returned at once.
base::Awaitable<NativeKeepAwakeService::ReplyResult> NativeKeepAwakeService::perform(
    KeepAwakeDaemonOperation operation) {
    auto reply = co_await sendChecked(operation);
    if (!reply || reply->failure != KeepAwakeFailure::incompatible) co_return reply;
    // The daemon is making way for a new build: one more attempt on a new connection.
    invalidateConnection();
    const auto generation = connectionID_;
    const bool waited = co_await clock_.sleep(0.35);
    // If the sleep was cut short or the connection was dropped during it, the operation is not
    // sent again.
    if (!waited || connectionID_ != generation) co_return keepAwakeFailure(KeepAwakeFailure::unavailable);
    auto again = co_await sendChecked(operation);
    co_return again;
}

bool NativeKeepAwakeService::isRegisteredOrAwaitingApproval() {
    const auto status = registration_->status();
    return status == DaemonRegistrationStatus::enabled ||
           status == DaemonRegistrationStatus::requiresApproval;
}

// Without a callback the program counts as not installed, and registering or replacing the daemon
// is refused.
KeepAwakeServiceResult<> NativeKeepAwakeService::checkInstallLocation() const {
    if (!isInstalledRelease_ || !isInstalledRelease_())
        return keepAwakeFailure(KeepAwakeFailure::unavailable);
    return {};
}

// An error from the registration counts as success if the daemon is nevertheless enabled or
// awaiting approval afterwards.
base::Awaitable<KeepAwakeServiceResult<>> NativeKeepAwakeService::registerDaemon() {
    if (auto installed = checkInstallLocation(); !installed) co_return installed;
    auto registered = co_await registration_->registerDaemon();
    if (registered || isRegisteredOrAwaitingApproval()) co_return KeepAwakeServiceResult<>{};
    co_return std::unexpected(KeepAwakeServiceError{std::nullopt, registered.error()});
}

// Tries up to three times, with waits of 1 and 5 seconds between, so the last attempt comes at
// least 6 seconds after the first unless a sleep ends early. Only the error of a daemon still
// being removed is worth waiting for; others are returned at once.
base::Awaitable<KeepAwakeServiceResult<>> NativeKeepAwakeService::registerWithRetry() {
    for (const double wait : {1.0, 5.0}) {
        auto registered = co_await registerDaemon();
        if (registered) co_return registered;
        const auto& error = registered.error();
        // `failure` is set when the install location was refused, and in that case the
        // registration error says nothing.
        const bool beingRemoved = !error.failure && error.registration.domain == serviceManagementDomain &&
                                  error.registration.code == stillBeingRemoved &&
                                  registration_->status() == DaemonRegistrationStatus::notRegistered;
        if (!beingRemoved) co_return registered;
        sentrel::keepAwakeLogger().notice("Retrying closed-lid service registration after bootout");
        co_await clock_.sleep(wait);
        // The registration may have taken effect during the wait, which makes another attempt
        // needless.
        if (isRegisteredOrAwaitingApproval()) co_return KeepAwakeServiceResult<>{};
    }
    auto last = co_await registerDaemon();
    co_return last;
}

// Does nothing when there is no registration to remove. Otherwise waiting requests fail first, and
// an error counts only if the daemon is still registered afterwards. Success clears
// attemptedHelperUpdate_, so a later activate may replace a helper again.
base::Awaitable<KeepAwakeServiceResult<>> NativeKeepAwakeService::unregisterDaemon() {
    if (!isRegisteredOrAwaitingApproval()) co_return KeepAwakeServiceResult<>{};
    invalidateConnection();
    auto unregistered = co_await registration_->unregisterDaemon();
    if (!unregistered && isRegisteredOrAwaitingApproval()) {
        co_return std::unexpected(KeepAwakeServiceError{std::nullopt, unregistered.error()});
    }
    // Either it worked or the daemon is gone anyway.
    attemptedHelperUpdate_ = false;
    co_return KeepAwakeServiceResult<>{};
}

}  // namespace orvanta
