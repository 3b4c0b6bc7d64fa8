#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "Base/IntervalTally.hpp"
#include "Base/Uuid.hpp"

namespace tarnwick {

// What each address on the network has cost the host lately: the key agreements and signatures
// its connections asked for, the unverified connections it wasted, and the frames of its
// connections refused while a PIN window is open. A host may take a new address for every
// connection, and a whole IPv6 /64 is one host's, so key work and wasted connections are counted
// for the /64 as well as for the address, and the key work of all strangers together has a bound
// of its own. An address that proved a paired key lately is remembered apart, where strangers
// cannot push it out, and so, for a few seconds, is an address refused key work for want of the
// shared bounds, so that its return (a phone tries again from where it is; such a flood never
// comes back) draws on a small share of its own. Bounded: the entry used least recently makes way
// for a new one.
class RemoteSourceLedger {
public:
    // Pair-verify and pair-setup starts an address may make at once, and how fast its share comes
    // back. A phone needs one per connection; a start that ends in a proven paired key is given
    // back, so a phone that reconnects often is never held up by its own earlier connections.
    static constexpr double keyWorkBurst = 8;
    static constexpr double keyWorkPerSecond = 1;
    // The starts of all addresses that have not proved a key lately, together: a flood from a new
    // address per connection finds fresh shares everywhere but this one. What one start costs the
    // host (an X25519 key pair and agreement, an Ed25519 signature and a seal: some 0.35 ms of one
    // processor in a release build on a busy machine, bench/CompanionPairingBench) is not what
    // bounds it: 4 a second is a seventh of a percent of a processor. A start the host answered
    // keeps its connection's place for `AppleTVRemoteServer::progressingGrace`, so answers to
    // strangers at more than a few a second would fill the 8 slots strangers may hold with the
    // flood's answered connections and push out a phone before its first message. A phone among a
    // flood is carried by the returns' share below instead. (A pair-setup start's SRP
    // exponentiation costs more, but the PIN window lets in at most five of those.)
    static constexpr double strangersKeyWorkBurst = 16;
    static constexpr double strangersKeyWorkPerSecond = 4;
    // Its last part is kept for addresses and prefixes that asked for none lately, so a flood that
    // keeps asking from the same addresses leaves room for a phone that comes now and then.
    static constexpr double strangersKeyWorkReserve = 8;
    // A phone from an address that never proved a key (one that just joined the network, or any
    // phone after the host restarted) cannot be told from a stranger at its first message, so
    // under a flood its start is refused like the flood's. It comes back from the same address,
    // which a flood from a new address per connection never does: an address refused for want of
    // the strangers' or its /64's share (not its own) is remembered for a while, and its next
    // start, if the address got no key work lately, draws on a share for such returns. That share
    // is as small as the strangers' one, for the same reason: a flood that comes back once from
    // each of its new addresses gets no more than it.
    static constexpr double returningKeyWorkBurst = 8;
    static constexpr double returningKeyWorkPerSecond = 4;
    static constexpr double refusedRememberedFor = 10;
    static constexpr std::size_t maximumRefused = 4096;
    static constexpr double keyWorkLately = 60;
    // Refused starts are reported at most once this long, all addresses together, with the count.
    static constexpr double keyWorkRefusalLogInterval = 10;
    // Unverified connections an address lost (closed before they proved a key) count against it
    // for a while: half of the count is forgotten after this long.
    static constexpr double wasteHalfLife = 30;
    // Refused frames an address may have in one window before it is turned away until the window ends.
    static constexpr int failuresPerWindow = 5;
    static constexpr std::size_t maximumSources = 1024;
    // How long an address that proved a paired key keeps its place before strangers, and how many
    // such addresses are remembered (the most recent proofs; only a paired phone can add one). A
    // phone's address outlives a night's sleep on its network; past a day it may well be someone
    // else's.
    static constexpr double provenFor = 24 * 60 * 60;
    static constexpr std::size_t maximumProven = 64;

    // The key under which an address's /64 is counted: "<first 64 bits>::/64" for IPv6 (with the
    // zone of a link-local address), the address itself for IPv4 and anything unparsable.
    static std::string prefixOf(const std::string& address);

    // Whose shares a start of key work was taken from.
    enum class KeyWork { refused, own, shared, returning };
    // Takes one start's worth of key work at `now` (uptime, seconds): an address that proved a key
    // lately uses only its own share; an address refused lately for want of the shared ones its
    // own and the returns'; any other its own, its /64's and the strangers'. Refused when one of
    // them has none left, and then nothing is taken.
    KeyWork takeKeyWork(const std::string& source, double now);
    // Gives one start back to the shares it was taken from: it ended in a proven paired key.
    void returnKeyWork(const std::string& source, KeyWork taken, double now);
    // Counts a start refused for want of key work; returns the refusals to report when a line is
    // due (the first one, then at most one an interval for all addresses), none otherwise.
    std::optional<int> countKeyWorkRefusal(double now);
    // Counts an unverified connection of `source` that ended, for the address and its /64.
    void countWaste(const std::string& source, double now);
    // The decayed count of the wasted connections of an address or of a prefix (`prefixOf`).
    double waste(const std::string& key, double now) const;
    // The address proved a paired key now.
    void countProof(const std::string& source, double now);
    bool isProven(const std::string& source, double now) const;
    // Counts a refused frame of `source` in `window`; true when the address has now used up its
    // share of that window.
    bool countFailure(const std::string& source, base::Uuid window, double now);
    // Whether the address used up its share of `window`.
    bool isBarred(const std::string& source, base::Uuid window) const;

private:
    struct Entry {
        double tokens = keyWorkBurst;
        double refilledAt = 0;
        std::optional<double> keyWorkAt;
        std::optional<base::Uuid> window;
        int failures = 0;
        double waste = 0;
        double wastedAt = 0;
        std::list<std::string>::iterator used;
    };

    Entry& entry(const std::string& key, double now);
    static double decayedWaste(const Entry& entry, double now);
    static bool hadKeyWorkLately(const Entry& entry, double now);
    void refillStrangers(double now);
    void refillReturning(double now);
    // Remembers that `source` was refused for want of a shared share.
    void noteRefused(const std::string& source, double now);

    std::unordered_map<std::string, Entry> entries_;
    // Keys from the least recently used to the most.
    std::list<std::string> usage_;
    double strangersTokens_ = strangersKeyWorkBurst;
    std::optional<double> strangersRefilledAt_;
    double returningTokens_ = returningKeyWorkBurst;
    std::optional<double> returningRefilledAt_;
    // Addresses refused for want of a shared share, and when; the oldest go first when full.
    std::unordered_map<std::string, double> refused_;
    std::deque<std::pair<std::string, double>> refusedOrder_;
    base::IntervalTally refusals_{keyWorkRefusalLogInterval};
    std::unordered_map<std::string, double> proven_;
};

}  // namespace tarnwick
