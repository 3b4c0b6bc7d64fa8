#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "Base/ActivityTimer.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Orvantis/Commands/CommandResultRetentionPolicy.hpp"
#include "Orvantis/Core/InboundCommandContext.hpp"
#include "Orvantis/Wire/CommandMessage.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

// Runs every command at most once per phone and message identifier. The phone retries whenever
// it is unsure a command arrived, and a command can arrive over two connections: the first copy
// runs, copies arriving while it runs wait for its result, and copies arriving after it finished
// get the stored result. Confined to the main loop.
class CommandExecutionDeduplicator {
public:
    static constexpr double defaultRetention = 180;
    static constexpr std::size_t defaultMaximumCompletedEntriesPerDevice = 512;

    // Texts compare exactly, without case folding.
    struct Key {
        std::string deviceID;
        std::string messageID;
        bool operator==(const Key&) const = default;
    };

    // Lookups take the two texts as views, so finding an entry copies nothing.
    struct KeyView {
        std::string_view deviceID;
        std::string_view messageID;
    };

    struct BeginDecision {
        enum class Kind { execute, joined, cached };
        Kind kind;
        std::optional<CommandResult> cachedResult;  // only for `cached`
    };

    explicit CommandExecutionDeduplicator(
        base::ControlTimeSource& timeSource, double retention = defaultRetention,
        std::size_t maximumCompletedEntriesPerDevice = defaultMaximumCompletedEntriesPerDevice);

    CommandExecutionDeduplicator(const CommandExecutionDeduplicator&) = delete;
    CommandExecutionDeduplicator& operator=(const CommandExecutionDeduplicator&) = delete;

    BeginDecision begin(const KeyView& key, const InboundCommandContext& context,
                        CommandResultRetentionPolicy policy);
    // The contexts waiting for this result (empty when the entry is gone).
    std::vector<InboundCommandContext> complete(std::string_view deviceID, std::string_view messageID,
                                                const CommandResult& result);
    void removeAll();

    // Status answers are never replayed; of a held media key only the receipt of its first
    // phase is kept, so a retried press never turns into a second hold.
    static CommandResultRetentionPolicy retentionPolicy(CommandAction action,
                                                        const std::optional<CommandValue>& value);
    static CommandResultRetentionPolicy retentionPolicy(std::string_view action,
                                                        const std::optional<CommandValue>& value) {
        return retentionPolicy(commandActionFromText(action), value);
    }

    std::size_t entryCount() const { return entries_.size(); }
    // When the oldest entry expires.
    std::optional<double> scheduledExpiration() const;

private:
    struct InFlight {
        std::vector<InboundCommandContext> waiters;
        double startedAt;
        CommandResultRetentionPolicy policy;
    };
    // The result lives apart from the map's node: a result is over a kilobyte, and nodes that
    // small keep a lookup's walk along its bucket within a few cache lines.
    struct Completed {
        std::unique_ptr<CommandResult> result;
        double completedAt;
    };
    using Entry = std::variant<InFlight, Completed>;

    // Not noexcept on purpose: the map then keeps each entry's hash beside it. Without it, every
    // step along a bucket and every removal hashes a stored key's two texts again.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const Key& key) const { return (*this)(KeyView{key.deviceID, key.messageID}); }
        std::size_t operator()(const KeyView& key) const;
    };
    // The message identifier first: a phone's entries all share its device identifier.
    struct KeyEqual {
        using is_transparent = void;
        static KeyView view(const Key& key) { return {key.deviceID, key.messageID}; }
        static KeyView view(const KeyView& key) { return key; }
        bool operator()(const auto& a, const auto& b) const noexcept {
            return view(a).messageID == view(b).messageID && view(a).deviceID == view(b).deviceID;
        }
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    // Every entry sits in one chain ordered by its time (started, then completed); a completed
    // entry also sits in its phone's chain ordered by completion. Times come from the monotonic
    // clock, so an entry joins or moves to the newest end and each chain stays in time order with
    // entries of equal time in their order of arrival: finding the oldest entry or a phone's
    // oldest result, adding, moving and removing all cost the same however many are remembered.
    // These records are always value-initialised (`{}`): all null and zero.
    struct Slot;
    using Node = std::pair<const Key, Slot>;
    struct Links {
        Node* older;
        Node* newer;
    };
    struct Chain {
        Node* oldest;
        Node* newest;
        std::size_t size;
    };
    struct Slot {
        Entry entry;
        double time;
        Links byTime;
        Links byDevice;
        Chain* device;  // only for completed entries
    };
    using Entries = std::unordered_map<Key, Slot, KeyHash, KeyEqual>;

    static void append(Chain& chain, Node& node, Links Slot::*links);
    static void unlink(Chain& chain, Node& node, Links Slot::*links);

    double now() const { return timeSource_.monotonicTime(); }
    Entries::iterator insert(const KeyView& key, Entry entry, double time);
    void storeCompleted(Entries::iterator found, const KeyView& key, const CommandResult& result);
    std::unique_ptr<CommandResult> storedCopy(const CommandResult& result);
    void remove(Entries::iterator found);
    void remove(const Node& node) { remove(entries_.find(node.first)); }
    void prune();
    void enforceDeviceLimit(Chain& device);
    void keepExpiryArmed();
    void expire();

    Entries entries_;
    // The node of the entry removed last, kept to hold the next one: in the steady state each
    // command that adds an entry also drops its phone's oldest, so neither allocates.
    Entries::node_type spare_;
    // Likewise the stored result removed last: a copy into it reuses its texts' buffers.
    std::unique_ptr<CommandResult> spareResult_;
    Chain byTime_{};
    std::unordered_map<std::string, Chain, TextHash, std::equal_to<>> completedByDevice_;
    double retention_;
    std::size_t maximumCompletedEntriesPerDevice_;
    base::ControlTimeSource& timeSource_;
    base::ActivityTimer expirationTimer_;
    // When the timer fires: never after the oldest entry's expiry, often before it (the oldest
    // entry left early, and re-arming for every command would cost more than one early fire).
    std::optional<double> armedExpiration_;
};

}  // namespace orvanta
