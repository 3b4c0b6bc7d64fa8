/*
 * Answers a request for playback evidence by reading the log on a worker thread and coming back to
 * the main loop. requestPlaybackEvidence filters the request and snapshots what the read needs,
 * performRead runs on the queue, finishRead takes the result over on the loop, and confirmWindow
 * compares the window once more before evidence goes out. pendingID_ names the request still
 * waiting, so whichever of expire and finishRead comes first claims it. busy_ follows the read
 * itself and can outlast the answer.
 */
#include "Orvantis/Adapters/YoukuPlaybackLogFolderReader.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"

namespace orvanta {

struct YoukuPlaybackLogFolderReader::Request {
    base::Uuid id;
    std::optional<std::vector<std::uint8_t>> bookmark;
    base::Uuid revision;
    platform::RunningApplication application;
    double launchDate = 0;
    std::string title;
    std::function<void(std::optional<YoukuPlaybackEvidence>)> callback;
};

YoukuPlaybackLogFolderReader::YoukuPlaybackLogFolderReader(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    if (!c_.read) c_.read = &YoukuPlaybackLog::readEvidence;
    if (!c_.defaultFolder) c_.defaultFolder = &YoukuPlaybackLog::defaultFolder;
}

YoukuPlaybackLogFolderReader::~YoukuPlaybackLogFolderReader() {
    // A read still running ends before the collaborators it uses; its answer is dropped.
    alive_.reset();
    // With the token gone first, a queued read that has not started returns at its first check,
    // and a result already posted to the loop is ignored.
    c_.queue.reset();
}

bool YoukuPlaybackLogFolderReader::isAccessDenied(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

void YoukuPlaybackLogFolderReader::requestPlaybackEvidence(
    const platform::RunningApplication& application, const YoukuWindowInfo& info,
    std::function<void(std::optional<YoukuPlaybackEvidence>)> callback) {
    // The order of the tests matters: isPlayerTitle establishes that the title is present before
    // the last test dereferences it. A second player window makes the lists differ and the request
    // ineligible.
    const bool eligible = c_.access.isEnabled() && application.bundleIdentifier == youkuBundleIdentifier &&
                          application.launchDate && !info.diagnostic && !info.controlIssue &&
                          YoukuPlaybackWindowGate::isPlayerTitle(info.title) &&
                          info.playerWindowTitles == std::vector<std::string>{*info.title};
    if (!eligible) {
        gate_.identity.reset();
        return callback(std::nullopt);
    }
    const auto identity =
        YoukuPlaybackWindowGate::processIdentity(application.processIdentifier, *application.launchDate);
    // admit runs before busy_ is tested, so the gate keeps following the window during a read. The
    // first call for process 42 with one title stores the key and gets nothing; the second with
    // the same title may read.
    if (!gate_.admit(identity, info.title, info.playerWindowTitles) || busy_) return callback(std::nullopt);

    busy_ = true;
    // Bookmark and revision are copied here on the loop, so the worker never has to ask the access
    // object, and finishRead can tell whether the grant changed meanwhile.
    auto request = std::make_shared<Request>(Request{
        .id = base::Uuid::random(),
        .bookmark = c_.access.bookmark(),
        .revision = c_.access.revision(),
        .application = application,
        .launchDate = *application.launchDate,
        .title = *info.title,
        .callback = std::move(callback),
    });
    pendingID_ = request->id;
    pending_ = request;
    std::weak_ptr<bool> alive = alive_;
    c_.loop.callAfter(answerDeadline, [this, alive, id = request->id] {
        if (!alive.expired()) expire(id);
    });
    c_.queue->submit([this, alive, request] {
        if (alive.expired()) return;
        auto result = performRead(c_, *request);
        c_.loop.post([this, alive, request, result = std::move(result)]() mutable {
            if (!alive.expired()) finishRead(request, std::move(result));
        });
    });
}

void YoukuPlaybackLogFolderReader::expire(const base::Uuid& id) {
    // A different or empty id means finishRead has already claimed this request, and perhaps a
    // newer one is waiting.
    if (pendingID_ != id) return;
    pendingID_.reset();
    auto request = std::exchange(pending_, nullptr);
    // `busy` stays: the read still running clears it when it ends.
    if (request) request->callback(std::nullopt);
}

YoukuPlaybackLogFolderReader::ReadResult YoukuPlaybackLogFolderReader::performRead(const Collaborators& c,
                                                                                   const Request& request) {
    ReadResult result;
    const auto& application = request.application;
    if (c.applications.isTerminated(application)) {
        result.terminated = true;
        return result;
    }
    std::filesystem::path folder;
    if (request.bookmark) {
        const auto chosen = YoukuPlaybackAccess::folderOfBookmark(*request.bookmark);
        // A grant that names no play-log folder, or a chosen folder that is gone, has to be
        // given again.
        struct stat status {};
        // Only a missing path counts as gone here. Any other lstat failure falls through to the
        // read, whose own error then decides.
        if (!chosen || !YoukuPlaybackLog::isPlayLogFolder(*chosen) ||
            (::lstat(chosen->c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))) {
            result.accessFailed = true;
            return result;
        }
        folder = *chosen;
    } else {
        folder = c.defaultFolder();
    }
    const auto read = c.read(folder, application.processIdentifier, request.launchDate);
    if (read) {
        result.evidence = *read;
    } else {
        // Errors other than a denial leave accessFailed false and end as plain missing evidence.
        result.accessFailed = isAccessDenied(read.error());
    }
    result.terminated = c.applications.isTerminated(application);
    if (result.evidence && !result.terminated) {
        for (const auto& running : c.applications.runningApplications()) {
            if (running.processIdentifier == application.processIdentifier &&
                running.bundleIdentifier == youkuBundleIdentifier && !c.applications.isTerminated(running)) {
                result.current = running;
                break;
            }
        }
    }
    return result;
}

void YoukuPlaybackLogFolderReader::finishRead(std::shared_ptr<Request> request, ReadResult result) {
    // Cleared before the id is compared, because a read that ends after its deadline must still
    // make room for the next one.
    busy_ = false;
    if (pendingID_ != request->id) return;
    pendingID_.reset();
    pending_.reset();
    // An outcome read under an older grant must not be applied to the newer one.
    if (c_.access.revision() != request->revision || result.terminated)
        return request->callback(std::nullopt);
    c_.access.applyReadOutcome(result.accessFailed, result.renewedBookmark);
    if (!result.evidence) return request->callback(std::nullopt);
    // Going through confirmWindow instead of answering here lets a refusal clear the gate too.
    if (!result.current) {
        return confirmWindow(
            request, *result.evidence,
            YoukuWindowInfo::fromInspection(YoukuAXInspection{.issue = "MEDIA_TARGET_CHANGED"}));
    }
    std::weak_ptr<bool> alive = alive_;
    c_.client.inspect(*result.current,
                      [this, alive, request, evidence = *result.evidence](YoukuWindowInfo info) {
                          if (alive.expired()) return;
                          confirmWindow(request, evidence, info);
                      });
}

void YoukuPlaybackLogFolderReader::confirmWindow(std::shared_ptr<Request> request,
                                                 YoukuPlaybackEvidence evidence,
                                                 const YoukuWindowInfo& info) {
    // The age is measured after the inspection: a line observed at 100.0 passes at 103.0 and fails
    // at 103.5.
    const bool confirmed = c_.access.revision() == request->revision && !info.diagnostic &&
                           !info.controlIssue && info.title == request->title &&
                           info.playerWindowTitles == std::vector<std::string>{request->title} &&
                           c_.wallTime() - evidence.observedAt <= evidenceMaximumAge;
    if (!confirmed) {
        // Forgetting the window means it must be seen twice again before another read.
        gate_.identity.reset();
        return request->callback(std::nullopt);
    }
    request->callback(std::move(evidence));
}

}  // namespace orvanta
