#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Adapters/MediaCandidate.hpp"
#include "Orvantis/Media/DesktopPlayerEntries.hpp"
#include "Orvantis/Media/MediaSystemSession.hpp"
#include "Platform/DesktopApplications.hpp"

namespace orvanta {

using RunningApplications = std::vector<platform::RunningApplication>;

// The players with an adapter of their own.
bool isAdapterPlayer(std::string_view bundleIdentifier);

// The identifier of an application source: bundle identifier, process identifier and launch
// time (shortest round-trip form, 0.0 when unknown), joined by colons.
std::string mediaSourceIdentifier(const platform::RunningApplication& application);

// A browser started before the session's accessibility was on, which exposes none of its pages
// until it is restarted: it is a source of its own, one that says accessibility is required.
bool awaitsAccessibilityRestart(const platform::RunningApplication& application);

// The applications that can become sources, one per bundle identifier: the one with the
// preferred process identifier, else the lowest. A browser awaiting its restart is one of them.
RunningApplications discoverPlayerApplications(const RunningApplications& applications,
                                               const std::set<std::string>& knownBundles,
                                               const std::optional<std::string>& selectedBundle,
                                               std::optional<std::int32_t> preferredProcess,
                                               bool discoversOpenPlayers);
bool playerApplicationOrder(const platform::RunningApplication& a, const platform::RunningApplication& b,
                            std::optional<std::int32_t> preferredProcess);

// By name (locale-aware, ascending), then by identifier; stable.
void sortMediaCandidates(std::vector<MediaCandidate>& candidates);

// The reading's session belongs to exactly this running application. `running` is the current
// application list, used when the reading names no process.
bool isSystemSessionOwner(const NowPlayingReading& reading, const platform::RunningApplication& application,
                          const std::string& sourceID, const RunningApplications& running);

}  // namespace orvanta
