// The system seek route: the snapshot must still name the requested, seekable source, then the
// relative seek runs against fresh readings and its outcome becomes the answer.
#include "Orvantis/Media/SystemSeekRoute.hpp"

#include <charconv>

namespace orvanta {
namespace {

using namespace SystemMediaSeekOutcome;

// Ten prints as 10.0 and minus ten as -10.0: the shortest form that reads back, with a fraction.
std::string offsetText(double offset) {
    // Shortest round-trip text of a double takes at most 24 characters, so the conversion cannot
    // run out of room and its error code is not looked at.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, offset).ptr;
    std::string text(buffer, end);
    // A dot or an exponent already marks the text as floating point, and the n catches inf and
    // nan: 2.5 and 1e+30 stay as they are, while 10 gains its fraction.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Refusals before the read call the completion before this method returns; otherwise it is called
// from the seek's own callbacks. Those callbacks hold this route by plain pointer, so it must
// outlive a seek in progress.
void SystemSeekRoute::seekSystemSession(const MediaSnapshot& snapshot,
                                        const std::map<std::string, SeekTargetApplication>& applications,
                                        const MediaSeekRequest& request, const CommandMessage& command,
                                        std::function<bool()> isAuthorized, Completion completion) {
    // Captures by reference, so it may only be called while this method runs; nothing stored for
    // later may hold it.
    const auto unavailable = [&] {
        completion(c_.failureResult(command, "MEDIA_SEEK_UNAVAILABLE", snapshot));
    };
    if (snapshot.selectedSourceID != request.sourceID) return unavailable();
    const auto source = snapshot.selectedSource();
    const auto found = applications.find(request.sourceID);
    // The order protects the dereferences: source and found are tested before use, and an empty
    // isRunning counts as not running, since calling an empty std::function throws.
    if (!source || source->canSeek != true || found == applications.end() || !found->second.isRunning ||
        !found->second.isRunning())
        return unavailable();
    // Copied out of the caller's map, because the checks below run again after this method has
    // returned.
    const auto target = found->second;
    const auto label = mediaRequestLabel(command);
    logMediaControl(label + " route=system-seek target=" + source->bundleIdentifier +
                    " pid=" + std::to_string(target.application.processIdentifier) +
                    " offset=" + offsetText(request.offsetSeconds));

    // Everything is captured by value, as the references passed in may be gone when the outcome
    // arrives. Refusals from here on go through it and so log an outcome too.
    auto finish = [this, label, snapshot, command, completion](const SystemMediaSeekResult& outcome) {
        finishSeek(outcome, label, snapshot, command, completion);
    };
    // Checked before every step: the switch, the command's own authorization, and the application.
    auto seekStillAllowed = [this, target, sourceID = request.sourceID, isAuthorized] {
        // A missing callback counts as a refusal. Comparing the identifier as well catches an
        // application that was relaunched since the snapshot: it may be running, yet it is no
        // longer the source that was asked for.
        return c_.configurationRemoteControlEnabled && c_.configurationRemoteControlEnabled() &&
               isAuthorized && isAuthorized() && target.isRunning() && target.sourceIdentifier &&
               target.sourceIdentifier() == sourceID;
    };
    if (!c_.controller.mediaRemoteClient().systemSeekFixEnabled())
        return finish(Rejected{"MEDIA_SEEK_UNAVAILABLE"});
    // Exact comparison works because ten is exact in a double. 15, 9.99 and NaN are all refused,
    // NaN because it is unequal to both.
    if (request.offsetSeconds != -10.0 && request.offsetSeconds != 10.0)
        return finish(Rejected{"MEDIA_INVALID_REQUEST"});
    // Asked once before the read, so a command already withdrawn costs no reading.
    if (!seekStillAllowed()) return finish(Rejected{"Remote control is disabled"});

    const auto offset = request.offsetSeconds;
    auto matchesTarget = [this, target,
                          sourceID = request.sourceID](const MediaRemoteNowPlayingInfo& reading) {
        // Without an ownership callback no reading matches, so the seek cannot take an unverified
        // session for its target.
        return c_.isSystemSessionOwner && c_.isSystemSessionOwner(reading, target.application, sourceID);
    };
    // A client with too many waiting readers answers no reading at once; the seek's admission then
    // refuses it as unavailable, or as disabled when the gate already fails.
    c_.controller.mediaRemoteClient().read(
        true, false,
        [this, offset, seekStillAllowed, matchesTarget, finish](MediaRemoteClient::Reading reading) {
            auto& loop = c_.clock.loop();
            performSystemSeek(
                reading, offset,
                SystemMediaSeekCollaborators{
                    .isAuthorized = seekStillAllowed,
                    .matchesTarget = matchesTarget,
                    .read =
                        [this](auto continuation) { c_.controller.readNowPlaying(std::move(continuation)); },
                    .now = [this] { return c_.clock.uptime(); },
                    .seek =
                        [this, seekStillAllowed](double position, std::function<void(bool)> sent) {
                            // The gate travels with the position, so permission can still be
                            // withdrawn after the seek is handed to the controller.
                            c_.controller.seek(position, seekStillAllowed, std::move(sent));
                        },
                    .schedule = [&loop](
                                    double delay,
                                    std::function<void()> work) { loop.callAfter(delay, std::move(work)); },
                    .completion = finish,
                });
        });
}

// Takes the snapshot by value so that the delivery can be set on this answer alone.
void SystemSeekRoute::finishSeek(const SystemMediaSeekResult& outcome, const std::string& label,
                                 MediaSnapshot snapshot, const CommandMessage& command,
                                 const Completion& completion) const {
    logMediaControl(label + " seekOutcome=" + describe(outcome));
    if (std::holds_alternative<Confirmed>(outcome)) {
        snapshot.delivery = MediaDelivery::confirmed;
        return completion(c_.snapshotResult(command, std::move(snapshot)));
    }
    if (std::holds_alternative<Unconfirmed>(outcome)) {
        // Still a failure answer, but the delivery tells the phone that the seek went out and only
        // its effect was not seen.
        snapshot.delivery = MediaDelivery::sent;
        return completion(c_.failureResult(command, "MEDIA_SEEK_UNCONFIRMED", std::move(snapshot)));
    }
    // std::get throws for any other alternative, so a new outcome needs its own branch above. A
    // rejection leaves the snapshot's delivery as it came.
    completion(c_.failureResult(command, std::get<Rejected>(outcome).error, std::move(snapshot)));
}

}  // namespace orvanta
