/*
 * Builds the snapshot of running media players that control commands are checked against.
 * prepareSnapshot lists the applications and inspectPlayers asks the Tencent, Douyin and Youku
 * clients in turn. buildStatusSnapshot merges their answers with the system reading, lets the
 * device's resolver choose a source, and may send the result through a Tencent or Youku refinement
 * before the continuation runs. Desktop lookups go through the background queue; sessions,
 * resolvers and the icon cache are used outside it. Refinements end later, so they first check
 * that the device's selection still holds. refreshDouyinSource is a shorter path that updates one
 * source.
 */
#include <fstream>

#include "Orvantis/Media/DesktopPlayerEntries.hpp"
#include "Orvantis/Media/MediaBackgroundCall.hpp"
#include "Orvantis/Media/MediaImageEncoding.hpp"
#include "Orvantis/Media/MediaSessionController.hpp"

// Snapshot preparation: the running players, the per-app inspections, the builder and the slower
// per-app refinements.
namespace orvanta {
namespace {

constexpr std::string_view musicBundle = "com.apple.Music";

// The text is tested for being empty before each entry, so commas stand between entries alone and
// an empty list gives an empty string.
std::string joinedActions(const std::vector<MediaAction>& actions) {
    std::string text;
    for (const auto action : actions) {
        if (!text.empty()) text += ",";
        text += rawValue(action);
    }
    return text;
}

// Stands in for a chosen player that is not among the candidates. A chosen sourceID is kept as the
// id, so the selection still points at it, and name is ignored; otherwise the id is built from the
// bundle, such as missing:com.apple.Music. It has no process and so no entry in Prepared's
// applications, which makes routeControl answer MEDIA_TARGET_CHANGED.
MediaSource placeholderSource(const MediaSelection& selection, const std::string& bundle,
                              const std::string& name) {
    MediaSource source;
    source.bundleIdentifier = bundle;
    source.state = MediaPlaybackState::unavailable;
    source.availability = MediaControlAvailability::notRunning;
    source.hasDedicatedAdapter = isAdapterPlayer(bundle);
    if (selection.sourceID) {
        source.id = *selection.sourceID;
        source.name = "YouTube";
        source.kind = "browserTab";
        source.controlIssue = "MEDIA_BROWSER_UPGRADE_REQUIRED";
    } else {
        source.id = "missing:" + bundle;
        source.name = name;
    }
    return source;
}

}  // namespace

// An app without a regular activation policy or a bundle identifier is refused before the lists
// are consulted. knownBundles_ changes at run time: an app that has owned the system session
// passes until prepareSnapshot finds it no longer running, even if it is on none of the other
// lists.
bool MediaSessionController::isControllablePlayerApp(const platform::RunningApplication& application) const {
    if (!application.regularActivationPolicy || !application.bundleIdentifier) return false;
    const auto& bundle = *application.bundleIdentifier;
    return isAdapterPlayer(bundle) || knownBundles_.contains(bundle) || isKnownBrowser(bundle) ||
           knownPlayerBundleIdentifiers().contains(bundle);
}

// Entry point of snapshot building. The arguments are moved into the coroutine because it can
// outlive this call, and the result arrives through continuation rather than as a return value.
void MediaSessionController::prepareSnapshot(std::optional<NowPlayingReading> reading,
                                             MediaStatusRequest request, std::string deviceID, bool readback,
                                             bool episodeNavigation, PreparedContinuation continuation) {
    spawn([this, reading = std::move(reading), request = std::move(request), deviceID = std::move(deviceID),
           readback, episodeNavigation, continuation = std::move(continuation)]() -> base::Awaitable<void> {
        auto& applications = c_.applications;
        // The lambda captures the applications object alone, so the work on the queue does not
        // touch the controller's members. A call that yields nothing counts as an empty list of
        // running apps, which also empties knownBundles_ below.
        auto pending0 = backgroundCall<RunningApplications>(
            c_.queue, c_.clock.loop(), [&applications] { return applications.runningApplications(); });
        const auto listed = co_await std::move(pending0);
        RunningApplications running = listed.value_or(RunningApplications{});

        const bool systemSession = reading && reading->isSystemSession;
        if (systemSession && reading->bundleIdentifier) knownBundles_.insert(*reading->bundleIdentifier);
        // Runs after the insert, so a session owner missing from the running list is dropped
        // again. What remains are bundles that have owned the session and still run.
        std::erase_if(knownBundles_, [&](const std::string& bundle) {
            return std::ranges::none_of(running,
                                        [&](const auto& app) { return app.bundleIdentifier == bundle; });
        });
        std::optional<std::int32_t> preferred;
        if (systemSession) preferred = reading->processIdentifier;
        auto discovered = discoverPlayerApplications(running, knownBundles_,
                                                     request.selection.bundleIdentifier, preferred, false);
        co_await inspectPlayers(reading, request, deviceID, readback, episodeNavigation, std::move(running),
                                std::move(discovered), continuation);
    });
}

base::Awaitable<void> MediaSessionController::inspectPlayers(std::optional<NowPlayingReading> reading,
                                                             MediaStatusRequest request, std::string deviceID,
                                                             bool readback, bool episodeNavigation,
                                                             RunningApplications running,
                                                             RunningApplications discovered,
                                                             PreparedContinuation continuation) {
    // Takes the first match in list order. processOf in buildStatusSnapshot searches the same list
    // in the same way, so an inspection made here is later attached to the process it came from.
    // Changing one of the two searches means changing both.
    auto first = [&](std::string_view bundle) -> std::optional<platform::RunningApplication> {
        for (const auto& application : discovered) {
            if (application.bundleIdentifier == bundle) return application;
        }
        return std::nullopt;
    };
    const auto youkuApp = first(youkuBundleIdentifier);
    const auto tencentApp = first(tencentBundleIdentifier);
    const auto douyinApp = first(douyinBundleIdentifier);

    // The clients are asked one after another, so their waits add up. A player that was not
    // discovered is not asked and leaves its result empty; for Douyin, empty can also mean that
    // the inspection returned nothing.
    std::optional<TencentPlaybackInspection> tencent;
    if (tencentApp) {
        auto* client = c_.tencent.get();
        const auto target = client->resolveTarget(*tencentApp);
        auto pending0 = callbackResult<TencentPlaybackInspection>(
            [client, target](std::function<void(TencentPlaybackInspection)> done) {
                client->basicInspection(target, std::move(done));
            });
        tencent = co_await std::move(pending0);
    }
    std::optional<DouyinPlaybackInspection> douyin;
    if (douyinApp) {
        auto* client = c_.douyin.get();
        auto pending1 = callbackResult<std::optional<DouyinPlaybackInspection>>(
            [client, douyinApp](std::function<void(std::optional<DouyinPlaybackInspection>)> done) {
                client->inspect(douyinApp, 2.5, std::move(done));
            });
        douyin = co_await std::move(pending1);
    }
    auto youku = co_await readYoukuWindow(youkuApp);
    co_await buildStatusSnapshot(std::move(youku), std::move(tencent), std::move(douyin),
                                 std::move(discovered), std::move(reading), std::move(deviceID),
                                 std::move(request), readback, episodeNavigation, std::move(running),
                                 std::move(continuation));
}

// Has three outcomes: no value if Youku was not discovered, an info with the issue
// MEDIA_TARGET_CHANGED if the process has ended since it was listed, and the client's inspection
// otherwise. The middle one keeps a vanished player apart from one that was not there.
base::Awaitable<std::optional<YoukuWindowInfo>> MediaSessionController::readYoukuWindow(
    std::optional<platform::RunningApplication> app) {
    if (!app) co_return std::nullopt;
    if (co_await applicationTerminated(*app) || app->bundleIdentifier != youkuBundleIdentifier) {
        co_return YoukuWindowInfo::fromInspection(YoukuAXInspection{.issue = "MEDIA_TARGET_CHANGED"});
    }
    auto* client = c_.youku.get();
    auto pending2 = callbackResult<YoukuWindowInfo>(
        [client, app](std::function<void(YoukuWindowInfo)> done) { client->inspect(*app, std::move(done)); });
    co_return co_await std::move(pending2);
}

// A check that yields no answer counts as terminated, so callers refuse a process whose state is
// unknown instead of acting on it.
base::Awaitable<bool> MediaSessionController::applicationTerminated(
    platform::RunningApplication application) {
    auto& applications = c_.applications;
    auto pending3 = backgroundCall<bool>(c_.queue, c_.clock.loop(), [&applications, application] {
        return applications.isTerminated(application);
    });
    const auto terminated = co_await std::move(pending3);
    co_return terminated.value_or(true);
}

// known is a reference held across a wait, so the caller's map must live until this finishes;
// buildStatusSnapshot keeps it in its own frame. An entry found there saves reading the bundle
// again.
base::Awaitable<std::optional<std::string>> MediaSessionController::appIconData(
    platform::RunningApplication application, const IconSources& known) {
    if (!application.bundleLocation) co_return std::nullopt;
    if (const auto found = known.find(*application.bundleLocation); found != known.end())
        co_return co_await iconOf(found->second);
    co_return co_await bundleIconData(*application.bundleLocation);
}

base::Awaitable<std::optional<std::string>> MediaSessionController::bundleIconData(
    std::filesystem::path bundle) {
    auto& applications = c_.applications;
    // The key and the bundle info are gathered on the queue, while the icon cache is consulted
    // after the wait, in iconOf. Missing info leaves iconFile empty, yet an icon already cached
    // under the key can still be returned.
    auto pending4 = backgroundCall<IconSource>(c_.queue, c_.clock.loop(), [&applications, bundle] {
        IconSource source{MediaAppIconCache::makeKey(bundle, applications), std::nullopt};
        if (const auto info = applications.bundleInfo(bundle)) source.iconFile = info->iconFile;
        return source;
    });
    const auto source = co_await std::move(pending4);
    if (!source) co_return std::nullopt;
    co_return co_await iconOf(*source);
}

base::Awaitable<std::optional<std::string>> MediaSessionController::iconOf(IconSource source) {
    // The cache comes first, so a hit needs neither an icon file nor the encoder.
    if (auto cached = icons_.value(source.key)) co_return cached;
    if (!source.iconFile) co_return std::nullopt;
    auto* encoder = iconEncoder_.get();
    auto pending5 = callbackResult<std::optional<std::string>>(
        [encoder, file = *source.iconFile](std::function<void(std::optional<std::string>)> done) {
            encoder->encode(file, std::move(done));
        });
    auto encoded = co_await std::move(pending5);
    // A failed encoding is not stored, so the next request for this key tries again instead of
    // finding an empty icon.
    if (!encoded) co_return std::nullopt;
    icons_.store(*encoded, source.key);
    co_return encoded;
}

// Gives a parallel encoder a head start: the files are handed over together before
// buildStatusSnapshot asks for the icons one at a time. If the encoder is not parallel the map
// stays empty, and appIconData then reads each bundle by itself.
base::Awaitable<MediaSessionController::IconSources> MediaSessionController::startIconEncodings(
    RunningApplications applications) {
    if (!iconEncoder_->parallel()) co_return IconSources{};
    std::vector<std::filesystem::path> bundles;
    for (const auto& application : applications) {
        if (application.bundleLocation) bundles.push_back(*application.bundleLocation);
    }
    auto& desktop = c_.applications;
    auto pending8 =
        backgroundCall<IconSources>(c_.queue, c_.clock.loop(), [&desktop, bundles = std::move(bundles)] {
            IconSources sources;
            for (const auto& bundle : bundles) {
                IconSource source{MediaAppIconCache::makeKey(bundle, desktop), std::nullopt};
                if (const auto info = desktop.bundleInfo(bundle)) source.iconFile = info->iconFile;
                sources.emplace(bundle, std::move(source));
            }
            return sources;
        });
    auto sources = co_await std::move(pending8);
    if (!sources) co_return IconSources{};
    for (const auto& [bundle, source] : *sources) {
        // Cached icons and bundles without an icon file are passed over. The empty callback drops
        // the result, because iconOf asks the encoder itself and does the storing.
        if (source.iconFile && !icons_.contains(source.key))
            iconEncoder_->encode(*source.iconFile, [](std::optional<std::string>) {});
    }
    co_return std::move(*sources);
}

void MediaSessionController::logCapabilitiesIfChanged(const MediaSource& source) {
    std::string issue = "none";
    // If both are set the controlIssue wins, in the same order of precedence as in routeControl.
    if (source.controlIssue) {
        issue = *source.controlIssue;
    } else if (source.diagnostic) {
        issue = std::string(rawValue(*source.diagnostic));
    }
    auto text = "route=" + source.kind.value_or("unknown") +
                " availability=" + std::string(rawValue(source.availability)) +
                " state=" + std::string(rawValue(source.state)) +
                " actions=" + joinedActions(source.actions) + " issue=" + issue;
    // The subscript creates an empty entry for a source not seen before. The new text starts with
    // route= and cannot equal it, so such a source is logged the first time.
    auto& last = capabilityStates_[source.id];
    if (last == text) return;
    last = text;
    log("capabilities source=" + source.id + " " + text);
}

// The order matters here: sources are built and sorted, the resolver chooses, a placeholder fills
// in for a missing manual choice, and after that the remembered state is trimmed and a refinement
// may start. Each way out either calls the continuation or hands it on to a refinement.
base::Awaitable<void> MediaSessionController::buildStatusSnapshot(
    std::optional<YoukuWindowInfo> youku, std::optional<TencentPlaybackInspection> tencent,
    std::optional<DouyinPlaybackInspection> douyin, RunningApplications discovered,
    std::optional<NowPlayingReading> reading, std::string deviceID, MediaStatusRequest request, bool readback,
    bool episodeNavigation, RunningApplications running, PreparedContinuation continuation) {
    std::vector<MediaCandidate> candidates;
    std::map<std::string, platform::RunningApplication> map;
    std::optional<std::string> systemBundle;
    if (reading && reading->isSystemSession) systemBundle = reading->bundleIdentifier;

    auto processOf = [&](std::string_view bundle) -> std::optional<std::int32_t> {
        for (const auto& application : discovered) {
            if (application.bundleIdentifier == bundle) return application.processIdentifier;
        }
        return std::nullopt;
    };
    // An empty optional compares unequal to a process identifier, so a player that was not
    // discovered marks no application in the loop below.
    const auto youkuProcess = processOf(youkuBundleIdentifier);
    const auto tencentProcess = processOf(tencentBundleIdentifier);
    const auto douyinProcess = processOf(douyinBundleIdentifier);

    const auto iconSources = co_await startIconEncodings(discovered);
    for (const auto& application : discovered) {
        if (!application.bundleIdentifier) continue;
        const auto& bundle = *application.bundleIdentifier;
        MediaSource source;
        source.id = mediaSourceIdentifier(application);
        // Control requests name their target by this id, and routeControl finds the application
        // through this map.
        map[source.id] = application;
        // If the reading names no process the bundle decides alone, so two processes of the same
        // bundle would both count as the system source.
        const bool isSystem =
            systemBundle && *systemBundle == bundle &&
            (!reading->processIdentifier || *reading->processIdentifier == application.processIdentifier);
        const bool isYouku = youkuProcess == application.processIdentifier;
        const bool isTencent = tencentProcess == application.processIdentifier;
        const bool isDouyin = douyinProcess == application.processIdentifier;

        source.kind = "application";
        // Tested before isYouku, so a Youku that owns the session gets the full action list and
        // the ready state instead of the limits of its own adapter. Its window title just fills in
        // when the track brings none.
        if (isSystem) {
            const auto& track = reading->track;
            if (track) {
                source.title = track->title;
                source.artist = track->artist;
                source.album = track->album;
                source.artworkData = track->artworkData;
            }
            if (!source.title && isYouku && youku) source.title = youku->title;
            // playing has three cases: no value gives unknown, true gives playing and false gives
            // paused.
            source.state = !reading->playing   ? MediaPlaybackState::unknown
                           : *reading->playing ? MediaPlaybackState::playing
                                               : MediaPlaybackState::paused;
            source.actions = {MediaAction::toggle, MediaAction::play, MediaAction::pause, MediaAction::next,
                              MediaAction::previous};
            source.availability = MediaControlAvailability::ready;
            source.kind = "system";
        } else if (isYouku) {
            const bool trusted = c_.permissions.isAccessibilityTrusted();
            if (youku) source.title = youku->title;
            source.state = MediaPlaybackState::unknown;
            // A missing permission, seen by the inspection or by the direct check, takes
            // precedence over the other findings. Otherwise Youku is ready if there is window info
            // with neither a diagnostic nor a controlIssue. In the remaining cases no actions are
            // set, so routeControl finds nothing on offer.
            if ((youku && youku->diagnostic == MediaDiagnostic::accessibilityPermission) || !trusted) {
                source.availability = MediaControlAvailability::permissionRequired;
                source.diagnostic = MediaDiagnostic::accessibilityPermission;
            } else {
                source.availability = !youku || youku->diagnostic || youku->controlIssue
                                          ? MediaControlAvailability::unsupported
                                          : MediaControlAvailability::ready;
                if (youku) source.diagnostic = youku->diagnostic;
            }
            if (youku) source.controlIssue = youku->controlIssue;
            if (source.availability == MediaControlAvailability::ready && youku)
                source.actions = youku->nativeActions;
        } else {
            source.state = MediaPlaybackState::unknown;
            source.availability = MediaControlAvailability::unsupported;
        }
        source.name = application.localizedName.value_or(bundle);
        source.bundleIdentifier = bundle;

        source.appIconData = co_await appIconData(application, iconSources);
        source.hasDedicatedAdapter = isAdapterPlayer(bundle);
        // Comes after the fields above, so the inspection is applied to a source already filled
        // in, also when Tencent or Douyin owns the system session.
        if (isTencent && tencent) {
            applyTencentInspection(source, *tencent);
        } else if (isDouyin && douyin) {
            applyDouyinInspection(source, *douyin);
        } else if (!isSystem && !isYouku && awaitsAccessibilityRestart(application)) {
            // Its web players stay hidden until it is restarted: say what is missing, as a
            // player page does while accessibility is off.
            source.availability = MediaControlAvailability::permissionRequired;
            source.diagnostic = MediaDiagnostic::accessibilityPermission;
        } else if (!isSystem && !isYouku) {
            // Such a player is listed but cannot be steered: routeControl answers with this code
            // before it looks at the actions or the availability.
            source.controlIssue = "MEDIA_SYSTEM_SOURCE_INACTIVE";
        }
        source.canFocusWindow = isControllablePlayerApp(application);
        if (*source.canFocusWindow && isKnownBrowser(bundle)) source.supportsWindowChoices = true;
        // Key and seek abilities go with owning the system session. Seeking also needs the seek
        // fix enabled and a valid timeline in the reading. For other sources canSeek is set to
        // false outright, while the two key flags are left untouched.
        if (reading && isSystemSessionOwner(*reading, application, source.id, running)) {
            source.canUseNativeMediaKeys = true;
            source.canHoldNativeMediaKeys = true;
            source.canSeek = c_.system.systemSeekFixEnabled() && reading->hasValidSeekTimeline;
        } else {
            source.canSeek = false;
        }
        MediaCandidate candidate{.source = source, .hasPlayerWindow = false, .isSystemSource = isSystem};
        // A title serves as the sign of a player window. Youku's comes from its window info; for
        // the system source and for Music it is the title in source, so Music without one counts
        // as having no window.
        if (isYouku && youku && youku->title) {
            candidate.hasPlayerWindow = true;
        } else if (isSystem || bundle == musicBundle) {
            candidate.hasPlayerWindow = source.title.has_value();
        }
        candidates.push_back(std::move(candidate));
    }
    // Sorted before the choice, so the resolver and the snapshot work with the same order.
    sortMediaCandidates(candidates);

    const auto current = sessions_.find(deviceID);
    // A different selectionID marks a new selection by the device, so what its resolver remembered
    // is dropped. With the same id the resolver carries over from one snapshot to the next.
    if (current == sessions_.end() || current->second != request.selectionID) {
        resolvers_[deviceID] = MediaSourceResolver{};
        sessions_[deviceID] = request.selectionID;
    }
    // Resolved on a copy that is then written back. The same copy is what the trimming further
    // down puts into the new map.
    auto resolver = resolvers_[deviceID];
    auto selected = resolver.resolve(candidates, request.selection, c_.clock.uptime());
    resolvers_[deviceID] = resolver;

    const bool manual = request.selection.bundleIdentifier || request.selection.sourceID;
    // The line is remembered for each device, so repeated requests with the same outcome add
    // nothing to the log.
    const auto line = std::string("selection mode=") + (manual ? "manual" : "automatic") +
                      " system=" + systemBundle.value_or("none") + " selected=" + selected.value_or("none");
    if (const auto found = selectionStates_.find(deviceID);
        found == selectionStates_.end() || found->second != line) {
        selectionStates_[deviceID] = line;
        log(line);
    }

    std::vector<MediaSource> sources;
    for (const auto& candidate : candidates) sources.push_back(candidate.source);

    // A manual choice that cannot be found is shown as unavailable instead of being replaced by
    // another player. A choice made by sourceID alone carries no bundle, so the default browser's
    // is used for the lookup.
    if (manual && !selected) {
        const auto bundle =
            request.selection.bundleIdentifier.value_or(std::string(defaultBrowserIdentifier));
        auto& applications = c_.applications;
        auto pending6 = backgroundCall<std::optional<std::pair<std::filesystem::path, std::string>>>(
            c_.queue, c_.clock.loop(),
            [&applications, bundle]() -> std::optional<std::pair<std::filesystem::path, std::string>> {
                const auto location = applications.locateApplication(bundle);
                if (!location) return std::nullopt;
                const auto info = applications.bundleInfo(*location);
                std::string name;
                if (info && info->displayName) {
                    name = *info->displayName;
                } else if (info && info->name) {
                    name = *info->name;
                }
                return std::pair{*location, name};
            });
        const auto found = co_await std::move(pending6);
        // The name falls back in steps: displayName, then name from the bundle, then the fixed
        // name for Youku or the plain bundle identifier. An app that cannot be located stays at
        // the last step and has no icon.
        std::string name = bundle == youkuBundleIdentifier ? "优酷" : bundle;
        std::optional<std::string> icon;
        if (found && *found) {
            if (!(*found)->second.empty()) name = (*found)->second;
            icon = co_await bundleIconData((*found)->first);
        }
        auto placeholder = placeholderSource(request.selection, bundle, name);
        placeholder.appIconData = icon;
        // The resolver found nothing, so the choice is set by hand to keep the selected id in step
        // with an entry in sources.
        selected = placeholder.id;
        sources.push_back(std::move(placeholder));
    }

    // Forgets sources that are not among the current applications. This keeps the map from growing
    // and lets a player that comes back be logged again.
    std::erase_if(capabilityStates_, [&](const auto& entry) { return !map.contains(entry.first); });
    // Past the limit the three maps are cut down to the current device together, so that they stay
    // in step. Another device then finds no session and starts with a new resolver on its next
    // request.
    if (sessions_.size() > maximumRememberedPhones) {
        sessions_ = {{deviceID, request.selectionID}};
        resolvers_ = {{deviceID, resolver}};
        selectionStates_ = {{deviceID, line}};
    }

    MediaSnapshot snapshot{request.selectionID, std::move(sources), selected, std::nullopt, false};
    for (const auto& source : snapshot.sources) {
        // The selected Tencent source is logged by refineTencentSource once its closer inspection
        // is in. Logging it here as well could make two differing lines alternate with each
        // snapshot.
        if (selected && source.id == *selected && source.bundleIdentifier == tencentBundleIdentifier)
            continue;
        logCapabilitiesIfChanged(source);
    }

    Prepared prepared{std::move(snapshot), std::move(map), std::nullopt, std::move(running)};
    if (selected) {
        if (const auto app = prepared.applications.find(*selected);
            app != prepared.applications.end() && app->second.bundleIdentifier == tencentBundleIdentifier) {
            // The refinement takes over both the snapshot and the continuation, so nothing may use
            // them after this call.
            refineTencentSource(readback, episodeNavigation, app->second, *selected, request, deviceID,
                                std::move(prepared), std::move(continuation));
            co_return;
        }
    }
    if (const auto youkuID = soleFocusableYoukuSourceID(candidates, selected); youkuID && youku) {
        if (const auto app = prepared.applications.find(*youkuID); app != prepared.applications.end()) {
            // Copied out because the call below moves prepared, which owns the map that app points
            // into.
            const auto application = app->second;
            std::weak_ptr<bool> alive = alive_;
            c_.youkuLog->requestPlaybackEvidence(
                application, *youku,
                [this, alive, request, deviceID, sourceID = *youkuID, prepared = std::move(prepared),
                 continuation =
                     std::move(continuation)](std::optional<YoukuPlaybackEvidence> evidence) mutable {
                    if (alive.expired()) return;
                    refineYoukuSource(std::move(evidence), request, deviceID, sourceID, std::move(prepared),
                                      std::move(continuation));
                });
            co_return;
        }
    }
    // Reached when no refinement applies; youkuEvidence is then still empty.
    continuation(std::move(prepared));
}

// Time passes between building a snapshot and refining it, and another request from the same
// device may have run meanwhile. The session must still have the same selectionID, the resolver
// the same source, and the snapshot must contain that source. If one of these fails, the callers
// pass the snapshot on without the refinement.
bool MediaSessionController::isRefinementCurrent(const MediaStatusRequest& request,
                                                 const std::string& deviceID, const std::string& sourceID,
                                                 const MediaSnapshot& snapshot) const {
    const auto session = sessions_.find(deviceID);
    if (session == sessions_.end() || session->second != request.selectionID) return false;
    const auto resolver = resolvers_.find(deviceID);
    if (resolver == resolvers_.end() || resolver->second.selectedID != sourceID) return false;
    return std::ranges::any_of(snapshot.sources,
                               [&](const MediaSource& source) { return source.id == sourceID; });
}

void MediaSessionController::refineTencentSource(bool readback, bool episodeNavigation,
                                                 platform::RunningApplication application,
                                                 std::string sourceID, MediaStatusRequest request,
                                                 std::string deviceID, Prepared prepared,
                                                 PreparedContinuation continuation) {
    const auto target = c_.tencent->resolveTarget(application);
    std::weak_ptr<bool> alive = alive_;
    auto refined = [this, alive, sourceID, request, deviceID, prepared = std::move(prepared),
                    continuation = std::move(continuation)](TencentPlaybackInspection inspection) mutable {
        if (alive.expired()) return;
        // A stale inspection is left out, but the continuation still runs with the snapshot as
        // built, so the waiting request gets its answer.
        if (isRefinementCurrent(request, deviceID, sourceID, prepared.snapshot)) {
            for (auto& source : prepared.snapshot.sources) {
                if (source.id != sourceID) continue;
                applyTencentInspection(source, inspection);
                logCapabilitiesIfChanged(source);
            }
            prepared.snapshot.selectedSourceID = sourceID;
            prepared.snapshot.delivery.reset();
        }
        prepared.youkuEvidence.reset();
        continuation(std::move(prepared));
    };
    // Gives three cases: a plain status request inspects episodes with false, the readback of a
    // track change inspects them with true, and the readback of another action such as toggle
    // observes playback.
    if (!readback || episodeNavigation) {
        c_.tencent->inspectEpisodes(target, episodeNavigation, std::move(refined));
    } else {
        c_.tencent->observePlayback(target, std::move(refined));
    }
}

void MediaSessionController::refineYoukuSource(std::optional<YoukuPlaybackEvidence> evidence,
                                               MediaStatusRequest request, std::string deviceID,
                                               std::string sourceID, Prepared prepared,
                                               PreparedContinuation continuation) {
    // Without evidence, or once the selection has moved on, the source keeps the state it was
    // built with and no evidence travels along. A later readback then cannot mistake evidence for
    // one selection as belonging to another.
    if (!evidence || !isRefinementCurrent(request, deviceID, sourceID, prepared.snapshot)) {
        prepared.youkuEvidence.reset();
        continuation(std::move(prepared));
        return;
    }
    for (auto& source : prepared.snapshot.sources) {
        if (source.id == sourceID) source.state = evidence->state;
    }
    prepared.snapshot.selectedSourceID = sourceID;
    prepared.snapshot.delivery.reset();
    // Kept next to the snapshot because it has two uses: routeControl stores it as the state
    // before a command, and evaluateReadback receives it as the state after one.
    prepared.youkuEvidence = std::move(evidence);
    continuation(std::move(prepared));
}

// Quick reread for Douyin. Instead of building a new snapshot it updates the requested source in
// the one taken before the command, so other players appear as they were then. request and
// application come in as references and are captured by value, since the coroutine can outlive the
// call.
void MediaSessionController::refreshDouyinSource(const MediaControlRequest& request,
                                                 const platform::RunningApplication& application,
                                                 MediaSnapshot snapshot, double budget,
                                                 std::function<void(MediaSnapshot)> continuation) {
    spawn([this, request, application, snapshot = std::move(snapshot), budget,
           continuation = std::move(continuation)]() mutable -> base::Awaitable<void> {
        // Starts as targetChanged, so a process that has ended or now maps to another source id
        // needs no branch of its own. An inspection that returns nothing becomes readFailed
        // instead, which keeps the two failures apart.
        DouyinPlaybackInspection inspection{.issue = DouyinAXIssue::targetChanged};
        const bool gone = co_await applicationTerminated(application);
        if (!gone && mediaSourceIdentifier(application) == request.sourceID) {
            auto* client = c_.douyin.get();
            auto pending7 = callbackResult<std::optional<DouyinPlaybackInspection>>(
                [client, application,
                 budget](std::function<void(std::optional<DouyinPlaybackInspection>)> done) {
                    client->inspect(application, budget, std::move(done));
                });
            const auto found = co_await std::move(pending7);
            inspection = found.value_or(DouyinPlaybackInspection{.issue = DouyinAXIssue::readFailed});
        }
        auto refreshed = applyingDouyinInspection(std::move(snapshot), request.sourceID, inspection);
        if (refreshed.selectedSourceID) {
            for (const auto& source : refreshed.sources) {
                if (source.id == *refreshed.selectedSourceID) logCapabilitiesIfChanged(source);
            }
        }
        continuation(std::move(refreshed));
    });
}

}  // namespace orvanta
