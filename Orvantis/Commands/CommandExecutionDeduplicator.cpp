/*
 * Remembers commands by phone and message identifier so that a repeated copy joins the running one
 * or gets its stored result. A caller asks `begin` first, runs the command only on `execute`, then
 * hands the result to `complete`, which returns the contexts to answer. The hash map owns the
 * entries, while intrusive chains of raw pointers keep them in time order for expiry and for the
 * limit per phone. Each change must therefore update map and chains together.
 */
#include "Orvantis/Commands/CommandExecutionDeduplicator.hpp"

#include <algorithm>
#include <functional>

#include "Orvantis/Wire/CommandPayloadDecoders.hpp"

namespace orvanta {

// Stored keys and views must hash alike, or a lookup by view would miss its entry. Mixing in
// shifted bits of the first hash makes the order of the texts count; a plain xor would give 0
// whenever both are equal.
std::size_t CommandExecutionDeduplicator::KeyHash::operator()(const KeyView& key) const {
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
    const KeyView& key, const InboundCommandContext& context, CommandResultRetentionPolicy policy) {
    // Pruning comes before the lookup, so an expired result is not replayed even if the timer has
    // yet to fire. With a retention of 180, a result from time 1000 is gone at 1180.5.
    prune();
    BeginDecision decision{BeginDecision::Kind::execute, std::nullopt};
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        const double startedAt = now();
        // The first context is a waiter too, so `complete` returns it along with those that join
        // later.
        insert(key, InFlight{{context}, startedAt, policy}, startedAt);
    } else if (auto* completed = std::get_if<Completed>(&found->second.entry)) {
        // The caller gets a copy, and the entry's time is left alone: replays do not prolong its
        // life.
        decision = {BeginDecision::Kind::cached, *completed->result};
    } else {
        auto& waiters = std::get<InFlight>(found->second.entry).waiters;
        // A retry over the same context is listed once, so it gets one answer.
        if (std::find(waiters.begin(), waiters.end(), context) == waiters.end()) waiters.push_back(context);
        decision = {BeginDecision::Kind::joined, std::nullopt};
    }
    keepExpiryArmed();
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
            // The waiters are taken out now because the steps below overwrite or remove the entry
            // that holds them.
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
        // Without a receipt the key is forgotten, so a later copy of the command runs again.
        remove(found);
    }
    keepExpiryArmed();
    return waiters;
}

void CommandExecutionDeduplicator::removeAll() {
    // The chains point into the map's nodes, so they have to be emptied along with it.
    byTime_ = {};
    completedByDevice_.clear();
    entries_.clear();
    spare_ = {};
    spareResult_.reset();
    expirationTimer_.cancel();
    // A stale time left here would make `keepExpiryArmed` believe the cancelled timer is still
    // running.
    armedExpiration_.reset();
}

std::optional<double> CommandExecutionDeduplicator::scheduledExpiration() const {
    if (!byTime_.oldest) return std::nullopt;
    return byTime_.oldest->second.time + retention_;
}

CommandResultRetentionPolicy CommandExecutionDeduplicator::retentionPolicy(
    CommandAction action, const std::optional<CommandValue>& value) {
    using enum CommandResultRetentionPolicy;
    switch (commandTraits(action).retention) {
        case CommandRetention::inFlight: return inFlightOnly;
        case CommandRetention::holdPhase:
            // A missing value, or one that is not text, reaches the decoder as null. Only the
            // begin phase earns a stored receipt.
            return decodeMediaKeyHoldPhase(value ? std::get_if<std::string>(&*value) : nullptr) ==
                           MediaKeyRequest::HoldPhase::begin
                       ? retryReceipt
                       : inFlightOnly;
        // Never recorded by the pipeline; a stray completion keeps its receipt like any other.
        case CommandRetention::unrecorded:
        case CommandRetention::receipt: break;
    }
    return retryReceipt;
}

// `links` selects which of the node's two link pairs is used, so one routine serves both chains.
// The node's time must be set beforehand. Adding time 20 to a chain of 10, 20, 30 steps back over
// 30 and lands after the existing 20.
void CommandExecutionDeduplicator::append(Chain& chain, Node& node, Links Slot::*links) {
    // Normally the newest; a clock that stepped back would put the node further in.
    Node* older = chain.newest;
    while (older && older->second.time > node.second.time) older = (older->second.*links).older;
    // With no older neighbour the node becomes the chain's oldest, in front of the previous one.
    Node* newer = older ? (older->second.*links).newer : chain.oldest;
    (node.second.*links) = {older, newer};
    (older ? (older->second.*links).newer : chain.oldest) = &node;
    (newer ? (newer->second.*links).older : chain.newest) = &node;
    ++chain.size;
}

// The node must be in this chain. `Slot::device` is left as it is, which lets a moved entry rejoin
// the same phone's chain.
void CommandExecutionDeduplicator::unlink(Chain& chain, Node& node, Links Slot::*links) {
    auto& [older, newer] = node.second.*links;
    (older ? (older->second.*links).newer : chain.oldest) = newer;
    (newer ? (newer->second.*links).older : chain.newest) = older;
    older = newer = nullptr;
    --chain.size;
}

// The key must be absent from the map; both callers look it up first.
CommandExecutionDeduplicator::Entries::iterator CommandExecutionDeduplicator::insert(const KeyView& key,
                                                                                     Entry entry,
                                                                                     double time) {
    Entries::iterator inserted;
    if (spare_.empty()) {
        inserted = entries_.emplace(Key{std::string(key.deviceID), std::string(key.messageID)}, Slot{}).first;
    } else {
        // The texts reuse the spare's buffers.
        spare_.key().deviceID.assign(key.deviceID);
        spare_.key().messageID.assign(key.messageID);
        // The map takes the node over, which leaves `spare_` empty and ready for the next removal.
        inserted = entries_.insert(std::move(spare_)).position;
    }
    Slot& slot = inserted->second;
    slot.entry = std::move(entry);
    slot.time = time;
    append(byTime_, *inserted, &Slot::byTime);
    return inserted;
}

void CommandExecutionDeduplicator::storeCompleted(Entries::iterator found, const KeyView& key,
                                                  const CommandResult& result) {
    const double completedAt = now();
    if (found == entries_.end()) {
        found = insert(key, Completed{storedCopy(result), completedAt}, completedAt);
    } else {
        // A newer result replaces the stored one: the entry moves to the newest end of both orders.
        Slot& slot = found->second;
        // The entry leaves its chains before its time changes, since their order depends on that
        // time.
        unlink(byTime_, *found, &Slot::byTime);
        // An entry still in flight has no phone chain yet.
        if (slot.device) unlink(*slot.device, *found, &Slot::byDevice);
        if (auto* completed = std::get_if<Completed>(&slot.entry)) {
            *completed->result = result;
            completed->completedAt = completedAt;
        } else {
            slot.entry = Completed{storedCopy(result), completedAt};
        }
        slot.time = completedAt;
        append(byTime_, *found, &Slot::byTime);
    }
    Slot& slot = found->second;
    if (!slot.device) {
        auto device = completedByDevice_.find(key.deviceID);
        if (device == completedByDevice_.end()) {
            device = completedByDevice_.emplace(std::string(key.deviceID), Chain{}).first;
        }
        // The pointer stays valid when the map grows, because an unordered map does not move its
        // elements on a rehash.
        slot.device = &device->second;
    }
    append(*slot.device, *found, &Slot::byDevice);
    // Nothing may touch the slot after this: with a limit of 0 the entry just stored is removed
    // again.
    enforceDeviceLimit(*slot.device);
}

std::unique_ptr<CommandResult> CommandExecutionDeduplicator::storedCopy(const CommandResult& result) {
    if (!spareResult_) return std::make_unique<CommandResult>(result);
    *spareResult_ = result;
    // Moving out leaves `spareResult_` null, so the next removal can fill it.
    return std::move(spareResult_);
}

// The entry is unlinked while its node is still in the map, and the phone's empty chain is erased
// while the key can still be read through `found`.
void CommandExecutionDeduplicator::remove(Entries::iterator found) {
    Slot& slot = found->second;
    unlink(byTime_, *found, &Slot::byTime);
    if (slot.device) {
        unlink(*slot.device, *found, &Slot::byDevice);
        if (slot.device->size == 0) completedByDevice_.erase(completedByDevice_.find(found->first.deviceID));
    }
    auto node = entries_.extract(found);
    if (auto* completed = std::get_if<Completed>(&node.mapped().entry); completed && !spareResult_) {
        spareResult_ = std::move(completed->result);
    }
    if (spare_.empty()) {
        // Resetting the slot drops old waiters, the result and the chain pointer, so the spare
        // carries nothing into its next entry.
        node.mapped() = Slot{};
        spare_ = std::move(node);
    }
}

void CommandExecutionDeduplicator::prune() {
    // An entry whose time equals the cutoff stays.
    const double cutoff = now() - retention_;
    while (byTime_.oldest && byTime_.oldest->second.time < cutoff) remove(*byTime_.oldest);
}

void CommandExecutionDeduplicator::enforceDeviceLimit(Chain& device) {
    // The oldest completions go first; in-flight entries never count. The last one removed takes
    // the phone's chain with it.
    while (device.size > maximumCompletedEntriesPerDevice_) {
        // Read before the removal, because removing the last entry destroys the chain `device`
        // refers to. This matters for a limit of 0; a higher limit stops the loop earlier.
        const bool lastOfDevice = device.size == 1;
        remove(*device.oldest);
        if (lastOfDevice) return;
    }
}

void CommandExecutionDeduplicator::keepExpiryArmed() {
    // Entries join at the newest end, so while the timer is armed the oldest one's expiry only
    // moves later: an early fire finds nothing to prune and arms for the oldest then.
    if (!byTime_.oldest) return;
    const double earliest = byTime_.oldest->second.time + retention_;
    // Say the timer is armed for 1180 and the oldest entry is now from 1040, expiring at 1220. The
    // timer is kept, fires at 1180, prunes nothing and is armed for 1220.
    if (armedExpiration_ && *armedExpiration_ <= earliest) return;
    // The delay below has a floor of 0.001 because an entry exactly at the cutoff survives pruning
    // with no time left to wait.
    armedExpiration_ = earliest;
    // The timer is a member: destroying the de-duplicator cancels it, so `this` stays valid.
    expirationTimer_.schedule(std::max(earliest - now(), 0.001), [this] { expire(); });
}

void CommandExecutionDeduplicator::expire() {
    // Cleared first, or `keepExpiryArmed` would take the timer that just fired as still armed and
    // not schedule the next one.
    armedExpiration_.reset();
    prune();
    keepExpiryArmed();
}

}  // namespace orvanta
