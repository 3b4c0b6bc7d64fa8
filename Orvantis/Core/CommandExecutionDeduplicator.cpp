/*
 * Keeps a command that arrives more than once under the same device and message ID from running
 * again while its entry is held. A caller asks begin first: it is told to execute, to wait for the
 * run already under way, or to use the stored result. After the run, complete hands back the
 * waiting contexts and either keeps the result as a receipt or forgets the command. One map holds
 * both running and completed entries, and a single timer, set for the oldest of them, clears out
 * what has outlived the retention time.
 */
#include "Orvantis/Core/CommandExecutionDeduplicator.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include "Orvantis/Core/CommandPayloadDecoders.hpp"

namespace orvanta {

std::size_t CommandExecutionDeduplicator::KeyHash::operator()(const Key& key) const noexcept {
    // The mix depends on the order of the two IDs. A plain XOR would give the same hash for
    // swapped IDs, and zero whenever both IDs are equal.
    const std::size_t first = std::hash<std::string>{}(key.deviceID);
    return first ^
           (std::hash<std::string>{}(key.messageID) + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

CommandExecutionDeduplicator::CommandExecutionDeduplicator(base::ControlTimeSource& timeSource,
                                                           double retention,
                                                           std::size_t maximumCompletedEntriesPerDevice)
    : retention_(retention),
      maximumCompletedEntriesPerDevice_(maximumCompletedEntriesPerDevice),
      timeSource_(timeSource),
      expirationTimer_(timeSource) {}

CommandExecutionDeduplicator::BeginDecision CommandExecutionDeduplicator::begin(
    const Key& key, const InboundCommandContext& context, CommandResultRetentionPolicy policy) {
    // Expired entries go first, so that begin does not join or answer from one the timer has yet
    // to remove.
    prune();
    BeginDecision decision{BeginDecision::Kind::execute, std::nullopt};
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        // The first caller is also the first waiter. The policy given here is the one complete
        // applies; a policy passed by later callers that join is not used.
        entries_.emplace(key, InFlight{{context}, now(), policy});
    } else if (auto* completed = std::get_if<Completed>(&found->second)) {
        // A cached answer leaves completedAt alone, so repeated requests do not prolong the life
        // of the receipt.
        decision = {BeginDecision::Kind::cached, completed->result};
    } else {
        auto& waiters = std::get<InFlight>(found->second).waiters;
        // A context that asks again while the command runs is still told it joined, but is listed
        // once and so comes back once from complete.
        if (std::find(waiters.begin(), waiters.end(), context) == waiters.end()) waiters.push_back(context);
        decision = {BeginDecision::Kind::joined, std::nullopt};
    }
    rescheduleExpiration();
    return decision;
}

std::vector<InboundCommandContext> CommandExecutionDeduplicator::complete(std::string_view deviceID,
                                                                          std::string_view messageID,
                                                                          const CommandResult& result) {
    const Key key{std::string(deviceID), std::string(messageID)};
    std::vector<InboundCommandContext> waiters;
    auto found = entries_.find(key);
    std::optional<CommandResultRetentionPolicy> policy;
    if (found != entries_.end()) {
        if (auto* inFlight = std::get_if<InFlight>(&found->second)) {
            // The waiters are moved out before the entry is overwritten or erased below.
            waiters = std::move(inFlight->waiters);
            policy = inFlight->policy;
        }
    }
    // A completion nobody waits for any more (the entry expired, or the command never went
    // through `begin`) is judged by its action alone.
    if (!policy) policy = retentionPolicy(result.action, std::nullopt);
    // A receipt replaces the running entry under the same key. Without one the key is freed, and
    // the same message ID would execute again.
    if (*policy == CommandResultRetentionPolicy::retryReceipt) {
        storeCompleted(key, result);
    } else if (found != entries_.end()) {
        entries_.erase(found);
    }
    rescheduleExpiration();
    return waiters;
}

// Waiters are dropped without being returned, so a later complete for their command yields an
// empty list. The remembered expiry must go with the timer, or a later equal expiry would look
// already scheduled.
void CommandExecutionDeduplicator::removeAll() {
    entries_.clear();
    expirationTimer_.cancel();
    scheduledExpiration_.reset();
}

// Chooses whether a repeat after completion gets the old result or a new run. Status queries run
// again to report current state; any action not named here keeps its receipt.
CommandResultRetentionPolicy CommandExecutionDeduplicator::retentionPolicy(
    std::string_view action, const std::optional<CommandValue>& value) {
    using enum CommandResultRetentionPolicy;
    if (action == "get_status" || action == "media_status" || action == "keep_awake_status" ||
        action == "remote_volume_status") {
        return inFlightOnly;
    }
    // Only the begin phase of a hold leaves a receipt. A missing value, text that does not decode
    // and the other phases are remembered just while they run.
    if (action == "media_key_hold") {
        const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
        if (!text) return inFlightOnly;
        const auto request = decodeMediaKeyRequest(*text);
        return request && request->holdPhase == MediaKeyRequest::HoldPhase::begin ? retryReceipt
                                                                                  : inFlightOnly;
    }
    return retryReceipt;
}

// Running entries age from their start and completed ones from their completion, so a command
// still running past the retention time is forgotten too.
double CommandExecutionDeduplicator::entryTime(const Entry& entry) {
    if (const auto* inFlight = std::get_if<InFlight>(&entry)) return inFlight->startedAt;
    return std::get<Completed>(entry).completedAt;
}

void CommandExecutionDeduplicator::storeCompleted(const Key& key, const CommandResult& result) {
    // Overwriting the running entry restarts its age. The limit is applied afterwards, so the new
    // receipt is counted as well.
    entries_.insert_or_assign(key, Completed{result, now()});
    enforceDeviceLimit(key.deviceID);
}

void CommandExecutionDeduplicator::prune() {
    // The comparison is strict: with a retention of 60, an entry from time 100 survives a prune at
    // exactly 160 and goes at the next later one.
    const double cutoff = now() - retention_;
    std::erase_if(entries_, [cutoff](const auto& item) { return entryTime(item.second) < cutoff; });
}

void CommandExecutionDeduplicator::enforceDeviceLimit(std::string_view deviceID) {
    // Keys are copied out, so erasing from the map below does not disturb the loop. Running
    // entries are not counted against the limit.
    std::vector<std::pair<double, Key>> completed;
    for (const auto& [key, entry] : entries_) {
        if (key.deviceID == deviceID && std::holds_alternative<Completed>(entry)) {
            completed.emplace_back(std::get<Completed>(entry).completedAt, key);
        }
    }
    if (completed.size() <= maximumCompletedEntriesPerDevice_) return;
    const auto keep = completed.begin() + static_cast<std::ptrdiff_t>(maximumCompletedEntriesPerDevice_);
    // Sorting newest first around the limit is enough, as the order within each part does not
    // matter. With a limit of 2 and completions at 10, 30, 20 and 40, the entries at 40 and 30
    // stay and the other two are erased.
    std::nth_element(completed.begin(), keep, completed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto item = keep; item != completed.end(); ++item) entries_.erase(item->second);
}

void CommandExecutionDeduplicator::rescheduleExpiration() {
    if (entries_.empty()) {
        if (scheduledExpiration_) {
            expirationTimer_.cancel();
            scheduledExpiration_.reset();
        }
        return;
    }
    double earliest = std::numeric_limits<double>::infinity();
    for (const auto& [key, entry] : entries_) earliest = std::min(earliest, entryTime(entry) + retention_);
    // The timer already waits for this moment, so it is left running.
    if (scheduledExpiration_ == earliest) return;
    expirationTimer_.cancel();
    scheduledExpiration_ = earliest;
    // The timer is a member: destroying the de-duplicator cancels it, so `this` stays valid.
    expirationTimer_.schedule(std::max(earliest - now(), 0.001), [this] { expire(); });
}

void CommandExecutionDeduplicator::expire() {
    // The timer has fired, so its time must be forgotten first; otherwise an entry that prune kept
    // would match it and no new timer would be set.
    scheduledExpiration_.reset();
    prune();
    rescheduleExpiration();
}

}  // namespace orvanta
