#include "Orvantis/Adapters/DouyinMediaClient.hpp"

namespace orvanta {

std::optional<DouyinMediaTarget> DouyinMediaTarget::fromApplication(
    const platform::RunningApplication& application) {
    if (application.bundleIdentifier != douyinBundleIdentifier || !application.launchDate)
        return std::nullopt;
    return DouyinMediaTarget{application.processIdentifier, *application.launchDate};
}

void UncontrollableDouyinMediaClient::inspect(
    const std::optional<platform::RunningApplication>& application, double,
    std::function<void(std::optional<DouyinPlaybackInspection>)> completion) {
    DouyinPlaybackInspection inspection;
    if (!application) {
        inspection.issue = DouyinAXIssue::targetChanged;
    } else if (busy) {
        inspection.issue = DouyinAXIssue::timeout;
    } else {
        inspection.issue = DouyinAXIssue::unsupported;
    }
    completion(inspection);
}

void UncontrollableDouyinMediaClient::control(const DouyinMediaTarget&, MediaAction,
                                              std::function<void(YoukuControlResult)> completion) {
    busy = false;
    completion(YoukuControlResult::rejected("MEDIA_UNSUPPORTED"));
}

void applyDouyinInspection(MediaSource& source, const DouyinPlaybackInspection& inspection) {
    if (source.bundleIdentifier != douyinBundleIdentifier) return;
    source.kind = "application";
    source.state = inspection.state;
    source.diagnostic.reset();
    source.controlIssue.reset();
    if (!inspection.issue) {
        source.actions.clear();
        for (const auto control : inspection.supportedActions) {
            source.actions.push_back(static_cast<MediaAction>(static_cast<int>(control)));
        }
        source.availability = MediaControlAvailability::ready;
        return;
    }
    source.actions.clear();
    switch (*inspection.issue) {
        case DouyinAXIssue::permission:
            source.availability = MediaControlAvailability::permissionRequired;
            source.diagnostic = MediaDiagnostic::accessibilityPermission;
            break;
        case DouyinAXIssue::requiresForeground:
            source.availability = MediaControlAvailability::requiresForeground;
            source.controlIssue = "MEDIA_FOREGROUND_REQUIRED";
            break;
        case DouyinAXIssue::timeout:
            source.availability = MediaControlAvailability::unsupported;
            source.diagnostic = MediaDiagnostic::readTimeout;
            break;
        case DouyinAXIssue::readFailed:
            source.availability = MediaControlAvailability::unsupported;
            source.diagnostic = MediaDiagnostic::readFailed;
            break;
        case DouyinAXIssue::targetChanged:
            source.availability = MediaControlAvailability::unsupported;
            source.controlIssue = "MEDIA_TARGET_CHANGED";
            break;
        case DouyinAXIssue::unsupported:
            source.availability = MediaControlAvailability::unsupported;
            source.controlIssue = "MEDIA_UNSUPPORTED";
            break;
    }
}

MediaSnapshot applyingDouyinInspection(MediaSnapshot snapshot, const std::string& sourceID,
                                       const DouyinPlaybackInspection& inspection) {
    for (auto& source : snapshot.sources) {
        if (source.id == sourceID) applyDouyinInspection(source, inspection);
    }
    return snapshot;
}

}  // namespace orvanta
