/*
 * Carries one media control command from a prepared snapshot to a finished reply. routeControl
 * turns away a command whose target or abilities no longer fit, then picks a route: the Tencent
 * client, the Douyin client, or the system session with Youku's own adapter as the fallback. The
 * routes meet in handleControlResult, which ends a rejected command at once and otherwise starts a
 * readback. rereadTarget and evaluateReadback then take turns, sharing one ReadbackLoop, until the
 * effect is confirmed or given up. The steps run across callbacks, which test alive_ before they
 * touch the controller.
 */
#include "Orvantis/Media/MediaSessionController.hpp"

// The control routes of a media control command: route choice, delivery to the system session or a
// player's own adapter, and the readback that confirms the effect.
namespace orvanta {

// The checks run from identity to ability and the first that fails names the reply, so their order
// decides which code is returned. A source with both a controlIssue and a missing permission, for
// example, is answered with the controlIssue.
void MediaSessionController::routeControl(Prepared prepared, MediaControlRequest request,
                                          std::shared_ptr<Queued> command) {
    const auto& message = command->message;
    auto fail = [&](const std::string& code) {
        finish(command, failureResult(message, code, prepared.snapshot));
    };

    // The request names the source the device meant. If the selection has since moved to another
    // one, sending would steer the wrong player.
    if (prepared.snapshot.selectedSourceID != request.sourceID) return fail("MEDIA_TARGET_CHANGED");
    const auto before = prepared.snapshot.selectedSource();
    if (!before) return fail("MEDIA_TARGET_CHANGED");
    const auto app = prepared.applications.find(request.sourceID);
    if (app == prepared.applications.end()) return fail("MEDIA_TARGET_CHANGED");
    const auto& application = app->second;
    if (before->controlIssue) return fail(*before->controlIssue);
    // These three players report a diagnostic by its raw value. For other players it falls through
    // to the switch below: a browser waiting for its accessibility restart has permissionRequired
    // set and is answered PERMISSION_DENIED.
    const bool dedicated = application.bundleIdentifier == youkuBundleIdentifier ||
                           before->bundleIdentifier == tencentBundleIdentifier ||
                           before->bundleIdentifier == douyinBundleIdentifier;
    if (dedicated && before->diagnostic) {
        return fail("MEDIA_DIAGNOSTIC:" + std::string(rawValue(*before->diagnostic)));
    }
    if (request.validation) return fail("MEDIA_VALIDATION_UNAVAILABLE");
    const bool offered = std::ranges::find(before->actions, request.action) != before->actions.end();
    // An action missing from a source that is ready lands in the default case: with toggle as the
    // one offered action, a request for next is answered MEDIA_UNSUPPORTED.
    if (!offered || before->availability != MediaControlAvailability::ready) {
        switch (before->availability) {
            case MediaControlAvailability::requiresForeground: return fail("MEDIA_FOREGROUND_REQUIRED");
            case MediaControlAvailability::permissionRequired:
                return fail("PERMISSION_DENIED: Event-posting permission required");
            default: return fail("MEDIA_UNSUPPORTED");
        }
    }

    const auto label = mediaRequestShortID(message);
    log("request=" + label + " target=" + before->bundleIdentifier + " pid=" +
        std::to_string(application.processIdentifier) + " action=" + std::string(rawValue(request.action)) +
        " before=" + std::string(rawValue(before->state)));

    ControlContext context{
        request, command->deviceID, prepared.snapshot,      application,  *before,
        label,   command,           prepared.youkuEvidence, std::nullopt, prepared.running};
    // Tencent's evidence has to be taken before the command goes out, because the readback needs a
    // state from before to set against the one after.
    if (before->bundleIdentifier == tencentBundleIdentifier) {
        context.tencentBefore = c_.tencent->observedEvidence(application);
        return routeTencent(std::move(context));
    }
    if (before->bundleIdentifier == douyinBundleIdentifier) return routeDouyin(std::move(context));
    // The callback can arrive after the controller is gone. The weak pointer expires with alive_,
    // so it is tested before this is used, here and in the later callbacks.
    std::weak_ptr<bool> alive = alive_;
    c_.system.read(true, false,
                   [this, alive, context = std::move(context)](std::optional<NowPlayingReading> reading) {
                       if (alive.expired()) return;
                       deliverToSystemSession(std::move(reading), context);
                   });
}

void MediaSessionController::deliverToSystemSession(std::optional<NowPlayingReading> reading,
                                                    ControlContext context) {
    spawn([this, reading = std::move(reading), context = std::move(context)]() -> base::Awaitable<void> {
        const auto& message = context.command->message;
        // The session read took time, so the setting, the process and the source identity are
        // checked again close to the send instead of relying on the checks in routeControl.
        if (!c_.configurationRemoteControlEnabled()) {
            finish(context.command, failureResult(message, "Remote control is disabled", context.snapshot));
            co_return;
        }
        if (co_await applicationTerminated(context.application) ||
            mediaSourceIdentifier(context.application) != context.request.sourceID) {
            finish(context.command, failureResult(message, "MEDIA_TARGET_CHANGED", context.snapshot));
            co_return;
        }
        // The bundle must match, and so must the process if the reading names one. A reading with
        // process 410 does not match an application with process 512 of the same bundle; a reading
        // without a process matches on the bundle alone.
        const bool ownsSession = reading && reading->isSystemSession && reading->bundleIdentifier &&
                                 *reading->bundleIdentifier == context.before.bundleIdentifier &&
                                 (!reading->processIdentifier ||
                                  *reading->processIdentifier == context.application.processIdentifier);
        if (ownsSession) {
            // Taken before the send, so the time handed to the readback is not later than the
            // effect it looks for.
            const double sentAt = c_.clock.wallTime();
            log("request=" + context.label + " route=system-session");
            std::weak_ptr<bool> alive = alive_;
            c_.system.send(
                context.request.action, [] { return true; },
                [this, alive, sentAt, context](bool sent) {
                    if (alive.expired()) return;
                    handleControlResult(sent ? YoukuControlResult::sent(sentAt)
                                             : YoukuControlResult::rejected("MEDIA_SEND_FAILED"),
                                        false, context);
                });
            co_return;
        }
        // Youku may run without owning the system session. Its adapter is then tried, but just for
        // toggle and track navigation; a play or pause goes on to MEDIA_TARGET_CHANGED below.
        if (context.before.bundleIdentifier == youkuBundleIdentifier &&
            (context.request.action == MediaAction::toggle || isTrackNavigation(context.request.action))) {
            routeYouku(context);
            co_return;
        }
        finish(context.command, failureResult(message, "MEDIA_TARGET_CHANGED", context.snapshot));
    });
}

void MediaSessionController::routeTencent(ControlContext context) {
    log("request=" + context.label + " route=tencent-native-url");
    // The target is resolved anew from the application. Without one the command ends here, before
    // anything is sent.
    const auto target = c_.tencent->resolveTarget(context.application);
    if (!target) {
        log("request=" + context.label + " rejected=MEDIA_TARGET_CHANGED");
        finish(context.command,
               failureResult(context.command->message, "MEDIA_TARGET_CHANGED", context.snapshot));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    c_.tencent->sendControl(context.request.action, *target,
                            [this, alive, context](YoukuControlResult result, bool) {
                                if (alive.expired()) return;
                                handleControlResult(std::move(result), false, context);
                            });
}

void MediaSessionController::routeDouyin(ControlContext context) {
    log("request=" + context.label + " route=douyin-native-control");
    const auto target = DouyinMediaTarget::fromApplication(context.application);
    // Holds references to locals, so it may be called just until this function returns. The posted
    // task below must not use it.
    auto reject = [&](const std::string& code) {
        log("request=" + context.label + " rejected=" + code);
        finish(context.command, failureResult(context.command->message, code, context.snapshot));
    };
    if (!target) return reject("MEDIA_TARGET_CHANGED");
    if (c_.douyin->busy) return reject("MEDIA_BUSY");
    // Raised before the task is posted, not inside it, so a second command that arrives between
    // the two is answered MEDIA_BUSY instead of lining up behind this one.
    c_.douyin->busy = true;
    std::weak_ptr<bool> alive = alive_;
    c_.clock.loop().post([this, alive, target = *target, context]() {
        if (alive.expired()) return;
        c_.douyin->control(
            context.request.action, target, [this] { return c_.configurationRemoteControlEnabled(); },
            [this, alive, context](YoukuControlResult result) {
                if (alive.expired()) return;
                handleControlResult(std::move(result), false, context);
            });
    });
}

void MediaSessionController::routeYouku(ControlContext context) {
    const auto action = context.request.action;
    log("request=" + context.label +
        " route=" + (action == MediaAction::toggle ? "youku-targeted-key" : "youku-native-ax-episode"));
    spawn([this, context]() -> base::Awaitable<void> {
        // The bundle is compared first, so a mismatch is rejected without waiting for the process
        // check. Rejections go through handleControlResult, which logs them and finishes the
        // command.
        if (context.application.bundleIdentifier != youkuBundleIdentifier ||
            co_await applicationTerminated(context.application)) {
            handleControlResult(YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"), true, context);
            co_return;
        }
        // The action crosses to the adapter's own type by its raw value. One without a counterpart
        // is rejected before the adapter is called.
        const auto youkuAction = youkuAXActionFromRawValue(rawValue(context.request.action));
        if (!youkuAction) {
            handleControlResult(YoukuControlResult::rejected("MEDIA_UNSUPPORTED"), true, context);
            co_return;
        }
        std::weak_ptr<bool> alive = alive_;
        c_.youku->control(
            context.application, context.before.title, *youkuAction,
            [this] { return c_.configurationRemoteControlEnabled(); },
            [this, alive, context](YoukuControlResult result) {
                if (alive.expired()) return;
                handleControlResult(std::move(result), true, context);
            });
    });
}

// Common end of the routes. routeYouku passes youkuEvidence as true, which makes the readback
// require Youku's own playback evidence. A rejected result finishes here; sent and uncertain both
// go on to the readback and differ in how an unconfirmed outcome is answered.
void MediaSessionController::handleControlResult(YoukuControlResult result, bool youkuEvidence,
                                                 ControlContext context) {
    if (result.kind == YoukuControlResult::Kind::rejected) {
        log("request=" + context.label + " rejected=" + result.code);
        finish(context.command, failureResult(context.command->message, result.code, context.snapshot));
        return;
    }
    const auto& request = context.request;
    const auto& before = context.before;
    // After a track change in Douyin the resolver is given the steered source and a time three
    // seconds ahead: at uptime 100.0 it stores 103.0. This needs automatic selection, an unchanged
    // session and the same source still selected, since otherwise the note would concern a choice
    // that has been replaced.
    if (result.kind == YoukuControlResult::Kind::sent && isTrackNavigation(request.action) &&
        before.bundleIdentifier == douyinBundleIdentifier) {
        const auto session = sessions_.find(context.deviceID);
        const auto resolver = resolvers_.find(context.deviceID);
        if (session != sessions_.end() && session->second == request.context.selectionID &&
            resolver != resolvers_.end() && !request.context.selection.bundleIdentifier &&
            !request.context.selection.sourceID && resolver->second.selectedID == before.id) {
            resolver->second.navigationTarget =
                MediaSourceResolver::NavigationTarget{before.id, c_.clock.uptime() + 3.0};
        }
    }

    MediaControlReadback readback;
    readback.action = request.action;
    readback.before = before;
    readback.youkuBefore = context.youkuBefore;
    readback.sentAt = result.date;
    readback.requiresYoukuEvidence = youkuEvidence;
    // Tencent is judged in two ways: track navigation by the episode transition its client holds,
    // other actions by evidence from before and after.
    if (before.bundleIdentifier == tencentBundleIdentifier && isTrackNavigation(request.action)) {
        readback.tencentTransition = c_.tencent->lastEpisodeTransition(context.application);
    }
    readback.requiresTencentEvidence =
        before.bundleIdentifier == tencentBundleIdentifier && !isTrackNavigation(request.action);
    readback.tencentBefore = context.tencentBefore;
    readback.requiresDouyinEvidence = before.bundleIdentifier == douyinBundleIdentifier;

    // request and before refer into context, so they must not be used past this move. start is
    // uptime and serves to measure elapsed time, while sentAt is a wall-clock time on the system
    // route; do not subtract one from the other.
    auto loop = std::make_shared<ReadbackLoop>(
        ReadbackLoop{std::move(context), std::move(readback), c_.clock.uptime(),
                     result.kind == YoukuControlResult::Kind::uncertain, 1});
    // Douyin's budget of 0.6 seconds counts from start, so its first reading begins at once.
    // Waiting for readbackInterval first would use part of it up.
    if (loop->readback.requiresDouyinEvidence) {
        rereadTarget(std::move(loop));
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    c_.clock.loop().callAfter(readbackInterval, [this, alive, loop] {
        if (!alive.expired()) rereadTarget(loop);
    });
}

void MediaSessionController::rereadTarget(std::shared_ptr<ReadbackLoop> loop) {
    const auto& context = loop->context;
    const double window = loop->readback.requiresDouyinEvidence ? 0.6 : 2.5;
    std::weak_ptr<bool> alive = alive_;
    if (context.application.bundleIdentifier == douyinBundleIdentifier) {
        // What is left of the window, but not below zero: 0.4 seconds after start leaves 0.2 of
        // Douyin's 0.6, and 0.7 seconds after start leaves 0.
        const double budget = std::max(0.0, window - (c_.clock.uptime() - loop->start));
        refreshDouyinSource(context.request, context.application, context.snapshot, budget,
                            [this, alive, loop](MediaSnapshot fresh) {
                                if (!alive.expired()) evaluateReadback(loop, std::move(fresh), std::nullopt);
                            });
        return;
    }
    // Other players get a whole new snapshot with readback set. For a selected Tencent source this
    // makes the refinement observe playback, or inspect episodes after a track change.
    c_.system.read(true, false, [this, alive, loop](std::optional<NowPlayingReading> reading) {
        if (alive.expired()) return;
        const auto& context = loop->context;
        prepareSnapshot(std::move(reading), context.request.context, context.deviceID, true,
                        isTrackNavigation(context.request.action), [this, alive, loop](Prepared prepared) {
                            if (alive.expired()) return;
                            evaluateReadback(loop, std::move(prepared.snapshot),
                                             std::move(prepared.youkuEvidence));
                        });
    });
}

void MediaSessionController::evaluateReadback(std::shared_ptr<ReadbackLoop> loop, MediaSnapshot fresh,
                                              std::optional<YoukuPlaybackEvidence> youkuAfter) {
    const auto& context = loop->context;
    // The reply keeps the requested source as selected even if the fresh snapshot picked another.
    // delivery starts as sent, or empty if the send was uncertain, and is raised on confirmation.
    MediaSnapshot reply{context.request.context.selectionID, fresh.sources, context.request.sourceID,
                        loop->uncertain ? std::nullopt : std::optional(MediaDelivery::sent),
                        fresh.supportsBrowserTabs};
    const double elapsed = c_.clock.uptime() - loop->start;
    std::optional<MediaSource> after;
    // Matched by id rather than by the fresh selection. If the source has gone, after stays empty,
    // the log says missing and decide has to judge without it.
    for (const auto& source : fresh.sources) {
        if (source.id != context.request.sourceID) continue;
        after = source;
        after->appIconData = fresh.iconData(source);
        break;
    }
    std::optional<TencentPlaybackEntry> tencentEntry;
    std::optional<TencentPlaybackEvidence> tencentAfter;
    if (context.before.bundleIdentifier == tencentBundleIdentifier) {
        tencentEntry = c_.tencent->currentPlaybackEntry(context.application);
        tencentAfter = c_.tencent->observedEvidence(context.application);
    }
    const auto decision =
        loop->readback.decide(after, youkuAfter, loop->attempt, tencentEntry, tencentAfter, elapsed);
    log("request=" + context.label + " readback=" + std::to_string(loop->attempt) +
        " state=" + (after ? std::string(rawValue(after->state)) : std::string("missing")) +
        " decision=" + std::string(toString(decision)) +
        " elapsedMs=" + std::to_string(static_cast<long long>(elapsed * 1000)));

    switch (decision) {
        case MediaControlReadback::Decision::waiting: {
            // attempt starts at 1 and counts readings for decide. The loop is shared with the
            // timer callback, so the context and the count last from one round to the next.
            ++loop->attempt;
            std::weak_ptr<bool> alive = alive_;
            const double delay =
                loop->readback.requiresDouyinEvidence ? douyinReadbackInterval : readbackInterval;
            c_.clock.loop().callAfter(delay, [this, alive, loop] {
                if (!alive.expired()) rereadTarget(loop);
            });
            return;
        }
        case MediaControlReadback::Decision::confirmed:
            // Confirmation outweighs an uncertain send: the observed effect is enough, however the
            // loop began.
            reply.delivery = MediaDelivery::confirmed;
            finish(context.command, snapshotResult(context.command->message, reply));
            return;
        case MediaControlReadback::Decision::unconfirmed:
            // The readings ended without proof. A send known to have gone out is still answered as
            // a success, with delivery left at sent. An uncertain one becomes a failure that
            // carries the fresh snapshot.
            if (loop->uncertain) {
                finish(context.command,
                       failureResult(context.command->message, "MEDIA_AX_OUTCOME_UNKNOWN", reply));
            } else {
                finish(context.command, snapshotResult(context.command->message, reply));
            }
            return;
    }
}

}  // namespace orvanta
