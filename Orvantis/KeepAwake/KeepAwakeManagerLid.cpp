// The closed-lid steps of the keep-awake manager: asking the daemon for its lease, keeping
// `lidState`, the recovery flag and the retry schedule current from its answers, and saying what
// kept a call from reaching it.
#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"

#include <cstdio>

#include "Sentrel/KeepAwakeXPCProtocol.hpp"

namespace orvanta {

using platform::DaemonRegistrationStatus;
using sentrel::KeepAwakeFailure;
using LidState = KeepAwakeControlState;

bool KeepAwakeManager::isCleanLidReply(const std::optional<sentrel::KeepAwakeReply>& reply) {
    return reply && !reply->active && !reply->recoveryRequired && !reply->occupied && !reply->failure;
}

namespace {

// Whether a call that failed this way can have reached the daemon at all: these end the
// connection before anything is sent, or are the daemon's refusal to take it.
bool neverReachedDaemon(KeepAwakeDaemonProblem problem) {
    switch (problem) {
        case KeepAwakeDaemonProblem::socketMissing:
        case KeepAwakeDaemonProblem::notListening:
        case KeepAwakeDaemonProblem::notPermitted:
        case KeepAwakeDaemonProblem::untrusted:
        case KeepAwakeDaemonProblem::refusesClient:
        case KeepAwakeDaemonProblem::programReplaced: return true;
        case KeepAwakeDaemonProblem::none:
        case KeepAwakeDaemonProblem::noAnswer:
        case KeepAwakeDaemonProblem::lost: return false;
    }
    return false;
}

}  // namespace

base::Awaitable<std::optional<sentrel::KeepAwakeReply>> KeepAwakeManager::sendLidRequest(
    KeepAwakeDaemonOperation operation, std::int64_t revision) {
    Weak weak = lifetime_;
    auto result = co_await service_->perform(operation);
    if (weak.expired() || revision_ != revision) co_return std::nullopt;
    if (!result) {
        service_->invalidateConnection();
        const auto problem = result.error().problem;
        if (neverReachedDaemon(problem)) {
            // The call never got to the daemon, so this client's connections hold nothing there
            // (a closed one gave its lease up): nothing is owed. A release has its answer; a
            // lease cannot be had from a daemon that is missing or refuses this client.
            setMayNeedRecovery(false);
            if (operation == KeepAwakeDaemonOperation::deactivate) {
                setLid(LidState::off, std::nullopt);
            } else {
                setLid(LidState::failed, KeepAwakeFailure::unavailable);
            }
        } else {
            setLid(LidState::recovering, result.error().is(KeepAwakeFailure::incompatible)
                                             ? KeepAwakeFailure::incompatible
                                             : KeepAwakeFailure::recovery);
        }
        if (lidState_ != LidState::off) publish(lidProblem_, problem);
        co_return std::nullopt;
    }
    publish(lidProblem_, KeepAwakeDaemonProblem::none);
    const auto& reply = *result;
    if (reply.active || reply.recoveryRequired) {
        setMayNeedRecovery(true);
    } else if (!reply.occupied && !reply.failure) {
        setMayNeedRecovery(false);
    }
    if (reply.recoveryRequired) {
        setLid(LidState::recovering, KeepAwakeFailure::recovery);
    } else if (reply.active && !reply.failure) {
        setLid(LidState::on, std::nullopt);
    } else if (!reply.active && !reply.occupied && !reply.failure) {
        setLid(LidState::off, std::nullopt);
    } else {
        setLid(LidState::failed, reply.failure.value_or(KeepAwakeFailure::busy));
    }
    co_return reply;
}

base::Awaitable<bool> KeepAwakeManager::requestLidProtection(KeepAwakeDaemonOperation operation,
                                                             std::int64_t revision) {
    if (operation == KeepAwakeDaemonOperation::activate) {
        setMayNeedRecovery(true);
        publish(lidState_, LidState::enabling);
    }
    Weak weak = lifetime_;
    co_await sendLidRequest(operation, revision);
    if (weak.expired() || revision_ != revision) co_return false;
    if (lidState_ == LidState::on) {
        if (nextLidRetry_) sentrel::keepAwakeLogger().notice("Closed-lid protection restored");
        resetLidRetry();
        co_return true;
    }
    if (mayNeedRecovery() || service_->registrationStatus() != DaemonRegistrationStatus::requiresApproval) {
        if (lidFailure_ == KeepAwakeFailure::incompatible || lidFailure_ == KeepAwakeFailure::storage) {
            resetLidRetry();
        } else {
            announceLidRetry();
        }
    } else {
        publish(lidState_, LidState::approval);
        pendingApproval_ = true;
    }
    co_return false;
}

base::Awaitable<bool> KeepAwakeManager::releaseLidProtection(std::int64_t revision) {
    if (!mayNeedRecovery()) {
        setLid(LidState::off, std::nullopt);
        co_return true;
    }
    if (!registered()) {
        service_->invalidateConnection();
        setLid(LidState::recovering, KeepAwakeFailure::recovery);
        co_return false;
    }
    publish(lidState_, LidState::disabling);
    const auto reply = co_await sendLidRequest(KeepAwakeDaemonOperation::deactivate, revision);
    // Nothing is owed once the daemon says so, or once it is plain the call never reached it.
    co_return isCleanLidReply(reply) ||
        (revision_ == revision && !mayNeedRecovery() && lidState_ == LidState::off);
}

base::Awaitable<bool> KeepAwakeManager::ensureHelperRegistered(bool interactive) {
    publish(lidFailure_, std::nullopt);
    Weak weak = lifetime_;
    if (!registered() && interactive) {
        auto result = co_await service_->registerDaemon();
        if (weak.expired()) co_return false;
        if (!result) {
            const bool flag = mayNeedRecovery();
            setLid(flag ? LidState::recovering : LidState::failed,
                   flag ? KeepAwakeFailure::recovery : KeepAwakeFailure::unavailable);
            co_return false;
        }
    }
    const auto status = service_->registrationStatus();
    if (status == DaemonRegistrationStatus::enabled) {
        pendingApproval_ = false;
        co_return true;
    }
    const bool flag = mayNeedRecovery();
    if (flag) {
        setLid(LidState::recovering, KeepAwakeFailure::recovery);
    } else if (status == DaemonRegistrationStatus::notFound) {
        setLid(LidState::failed, KeepAwakeFailure::unavailable);
    } else {
        setLid(LidState::approval, std::nullopt);
    }
    pendingApproval_ = interactive && lidState_ == LidState::approval;
    if (flag) service_->invalidateConnection();
    co_return false;
}

void KeepAwakeManager::announceLidRetry() {
    const std::string name = lidFailure_ ? std::string(sentrel::rawValue(*lidFailure_)) : "inactive";
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.1f", lidRetryDelay_);
    sentrel::keepAwakeLogger().notice("Closed-lid protection unconfirmed ({}); retry in {}s", base::pub(name),
                                      base::pub(std::string(delay)));
    scheduleLidRetry();
}

void KeepAwakeManager::markLidUnreachable() {
    service_->invalidateConnection();
    setLid(LidState::recovering, KeepAwakeFailure::recovery);
    scheduleLidRetry();
}

}  // namespace orvanta
