#include "Orvantis/Commands/CommandExecutionDeduplicator.hpp"

#include <algorithm>
#include <functional>

#include "Orvantis/Wire/CommandPayloadDecoders.hpp"

namespace orvanta {

std::size_t CommandExecutionDeduplicator::KeyHash::operator()(const KeyView& key) const noexcept {
    const std::size_t first = std::hash<std::string_view>{}(key.deviceID);
    return first ^ (std::hash<std::string_view>{}(key.messageID) + 0x9e3779b97f4a7c15ULL + (first << 6) +
                    (first >> 2));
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
    prune();
    BeginDecision decision{BeginDecision::Kind::execute, std::nullopt};
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        const double startedAt = now();
        auto [inserted, _] = entries_.emplace(key, Slot{InFlight{{context}, startedAt, policy}, {}, {}});
        inserted->second.byTime = byTime_.emplace(startedAt, &*inserted);
    } else if (auto* completed = std::get_if<Completed>(&found->second.entry)) {
        decision = {BeginDecision::Kind::cached, completed->result};
    } else {
        auto& waiters = std::get<InFlight>(found->second.entry).waiters;
        if (std::find(waiters.begin(), waiters.end(), context) == waiters.end()) waiters.push_back(context);
        decision = {BeginDecision::Kind::joined, std::nullopt};
    }
    rescheduleExpiration();
    return decision;
}

std::vector<InboundCommandContext> CommandExecutionDeduplicator::complete(std::string_view deviceID,
                                                                          std::string_view messageID,
                                                                          const CommandResult& result) {
    const KeyView key{deviceID, messageID};
    std::vector<InboundCommandContext> waiters;
    auto found = entries_.find(key);
    std::optional<CommandResultRetentionPolicy> policy;
    if (found != entries_.end()) {
        if (auto* inFlight = std::get_if<InFlight>(&found->second.entry)) {
            waiters = std::move(inFlight->waiters);
            policy = inFlight->policy;
        }
    }
    // A completion nobody waits for any more (the entry expired, or the command never went
    // through `begin`) is judged by its action alone.
    if (!policy) policy = retentionPolicy(result.action, std::nullopt);
    if (*policy == CommandResultRetentionPolicy::retryReceipt) {
        storeCompleted(found, key, result);
    } else if (found != entries_.end()) {
        remove(found);
    }
    rescheduleExpiration();
    return waiters;
}

void CommandExecutionDeduplicator::removeAll() {
    byTime_.clear();
    completedByDevice_.clear();
    entries_.clear();
    expirationTimer_.cancel();
    scheduledExpiration_.reset();
}

CommandResultRetentionPolicy CommandExecutionDeduplicator::retentionPolicy(
    CommandAction action, const std::optional<CommandValue>& value) {
    using enum CommandResultRetentionPolicy;
    switch (commandTraits(action).retention) {
        case CommandRetention::inFlight: return inFlightOnly;
        case CommandRetention::holdPhase: {
            const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
            if (!text) return inFlightOnly;
            const auto request = decodeMediaKeyRequest(*text);
            return request && request->holdPhase == MediaKeyRequest::HoldPhase::begin ? retryReceipt
                                                                                      : inFlightOnly;
        }
        // Never recorded by the pipeline; a stray completion keeps its receipt like any other.
        case CommandRetention::unrecorded:
        case CommandRetention::receipt: break;
    }
    return retryReceipt;
}

void CommandExecutionDeduplicator::storeCompleted(Entries::iterator found, const KeyView& key,
                                                  const CommandResult& result) {
    const double completedAt = now();
    if (found == entries_.end()) {
        found = entries_.emplace(Key{std::string(key.deviceID), std::string(key.messageID)}, Slot{}).first;
        found->second.byTime = byTime_.emplace(completedAt, &*found);
    } else {
        moveInTime(found->second, completedAt);
    }
    Slot& slot = found->second;
    slot.entry = Completed{result, completedAt};
    auto device = completedByDevice_.find(key.deviceID);
    if (device == completedByDevice_.end()) {
        device = completedByDevice_.emplace(std::string(key.deviceID), TimeIndex{}).first;
    }
    if (slot.byDevice) {
        // A newer result replaces the stored one: it moves to the newest end of the phone's order.
        auto position = device->second.extract(*slot.byDevice);
        position.key() = completedAt;
        slot.byDevice = device->second.insert(std::move(position));
    } else {
        slot.byDevice = device->second.emplace(completedAt, &*found);
    }
    enforceDeviceLimit(key.deviceID);
}

void CommandExecutionDeduplicator::moveInTime(Slot& slot, double time) {
    // Reuses the index node rather than freeing and allocating one.
    auto position = byTime_.extract(slot.byTime);
    position.key() = time;
    slot.byTime = byTime_.insert(std::move(position));
}

void CommandExecutionDeduplicator::remove(Entries::iterator found) {
    Slot& slot = found->second;
    byTime_.erase(slot.byTime);
    if (slot.byDevice) {
        auto device = completedByDevice_.find(std::string_view(found->first.deviceID));
        device->second.erase(*slot.byDevice);
        if (device->second.empty()) completedByDevice_.erase(device);
    }
    entries_.erase(found);
}

void CommandExecutionDeduplicator::prune() {
    // An entry whose time equals the cutoff stays.
    const double cutoff = now() - retention_;
    while (!byTime_.empty() && byTime_.begin()->first < cutoff) {
        remove(entries_.find(byTime_.begin()->second->first));
    }
}

void CommandExecutionDeduplicator::enforceDeviceLimit(std::string_view deviceID) {
    auto device = completedByDevice_.find(deviceID);
    if (device == completedByDevice_.end()) return;
    // The oldest completions go first; in-flight entries never count.
    while (device->second.size() > maximumCompletedEntriesPerDevice_) {
        const Node* oldest = device->second.begin()->second;
        const bool lastOfDevice = device->second.size() == 1;
        remove(entries_.find(oldest->first));
        if (lastOfDevice) return;
    }
}

void CommandExecutionDeduplicator::rescheduleExpiration() {
    if (byTime_.empty()) {
        if (scheduledExpiration_) {
            expirationTimer_.cancel();
            scheduledExpiration_.reset();
        }
        return;
    }
    const double earliest = byTime_.begin()->first + retention_;
    if (scheduledExpiration_ == earliest) return;
    expirationTimer_.cancel();
    scheduledExpiration_ = earliest;
    // The timer is a member: destroying the de-duplicator cancels it, so `this` stays valid.
    expirationTimer_.schedule(std::max(earliest - now(), 0.001), [this] { expire(); });
}

void CommandExecutionDeduplicator::expire() {
    scheduledExpiration_.reset();
    prune();
    rescheduleExpiration();
}

}  // namespace orvanta
