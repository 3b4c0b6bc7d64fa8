/*
 * Narrows the running applications to those that can be media sources, orders the resulting
 * candidates and decides which application owns a system now-playing reading. The process order
 * does double duty: discovery sorts by it first, so that the later pass, which keeps the first
 * entry of each bundle, picks the wanted instance. Ownership rests on the source identifier, which
 * ties a source to one launch of one process. The functions share no mutable state and work only
 * on their arguments.
 */
#include "Orvantis/Media/MediaPlayerDiscovery.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace orvanta {
namespace {

constexpr std::string_view adapterPlayers[] = {"com.youku.mac", "com.tencent.tenvideo",
                                               "com.bytedance.douyin.desktop"};

std::string shortestDouble(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // A whole number prints without a point, so 12.0 gives "12" and becomes "12.0". Text with an
    // exponent, such as "7e+08", stays as it is, and so do "inf" and "nan", which the "n" in the
    // search set catches.
    std::string text(buffer, error == std::errc{} ? end : buffer);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

bool isAdapterPlayer(std::string_view bundleIdentifier) {
    return std::ranges::find(adapterPlayers, bundleIdentifier) != std::end(adapterPlayers);
}

std::string mediaSourceIdentifier(const platform::RunningApplication& application) {
    return application.bundleIdentifier.value_or("") + ":" + std::to_string(application.processIdentifier) +
           ":" + shortestDouble(application.launchDate.value_or(0.0));
}

bool playerApplicationOrder(const platform::RunningApplication& a, const platform::RunningApplication& b,
                            std::optional<std::int32_t> preferredProcess) {
    if (preferredProcess) {
        const bool aPreferred = a.processIdentifier == *preferredProcess;
        const bool bPreferred = b.processIdentifier == *preferredProcess;
        // When both or neither match the preferred process, the comparison falls through to the
        // process identifiers, which keeps the order consistent for sorting.
        if (aPreferred != bPreferred) return aPreferred;
    }
    return a.processIdentifier < b.processIdentifier;
}

bool awaitsAccessibilityRestart(const platform::RunningApplication& application) {
    return application.accessibilityRegistered == false && application.bundleIdentifier &&
           readsAccessibilityOnlyAtStart(*application.bundleIdentifier);
}

RunningApplications discoverPlayerApplications(const RunningApplications& applications,
                                               const std::set<std::string>& knownBundles,
                                               const std::optional<std::string>& selectedBundle,
                                               std::optional<std::int32_t> preferredProcess,
                                               bool discoversOpenPlayers) {
    RunningApplications kept;
    for (const auto& application : applications) {
        if (!application.bundleIdentifier) continue;
        const auto& bundle = *application.bundleIdentifier;
        // The first four grounds hold even when open players are not being discovered; the flag
        // only adds browsers and known players that nobody selected.
        const bool taken = isAdapterPlayer(bundle) || knownBundles.contains(bundle) ||
                           bundle == selectedBundle || awaitsAccessibilityRestart(application) ||
                           (discoversOpenPlayers &&
                            (isKnownBrowser(bundle) || knownPlayerBundleIdentifiers().contains(bundle)));
        if (taken) kept.push_back(application);
    }
    // Must come before the duplicate pass. With processes 900 and 400 of one bundle, a preference
    // for 900 puts it first and 400 is dropped; without a preference 400 stays.
    std::ranges::stable_sort(
        kept, [&](const auto& a, const auto& b) { return playerApplicationOrder(a, b, preferredProcess); });
    RunningApplications unique;
    for (const auto& application : kept) {
        const bool duplicate = std::ranges::any_of(unique, [&](const auto& other) {
            return other.bundleIdentifier == application.bundleIdentifier;
        });
        if (!duplicate) unique.push_back(application);
    }
    return unique;
}

void sortMediaCandidates(std::vector<MediaCandidate>& candidates) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    auto compareNames = [&](const std::string& a, const std::string& b) -> int {
        if (U_FAILURE(status) || !collator) return a.compare(b);
        // Each comparison takes a new status, because ICU calls do nothing when handed one that
        // already holds a failure.
        UErrorCode compared = U_ZERO_ERROR;
        const auto order = collator->compareUTF8(a, b, compared);
        if (U_FAILURE(compared)) return a.compare(b);
        return order;
    };
    std::ranges::stable_sort(candidates, [&](const MediaCandidate& a, const MediaCandidate& b) {
        const int names = compareNames(a.source.name, b.source.name);
        if (names != 0) return names < 0;
        return a.source.id < b.source.id;
    });
}

bool isSystemSessionOwner(const NowPlayingReading& reading, const platform::RunningApplication& application,
                          const std::string& sourceID, const RunningApplications& running) {
    if (!reading.isSystemSession) return false;
    // The identifier includes the launch time, so a source from an earlier launch does not match
    // even if its process identifier has been reused.
    if (mediaSourceIdentifier(application) != sourceID) return false;
    if (application.bundleIdentifier != reading.bundleIdentifier) return false;
    if (reading.processIdentifier) return *reading.processIdentifier == application.processIdentifier;
    const auto bundle = reading.bundleIdentifier.value_or("");
    // Without a process in the reading, the bundle must be running exactly once. Two instances,
    // say 400 and 900, make the owner ambiguous, and neither is accepted.
    const platform::RunningApplication* only = nullptr;
    for (const auto& other : running) {
        if (other.bundleIdentifier.value_or("") != bundle) continue;
        if (only) return false;
        only = &other;
    }
    return only && only->processIdentifier == application.processIdentifier;
}

}  // namespace orvanta
