/*
 * Keeps the user's choice of play log folder in the user defaults and answers which folder, if
 * any, may be read. Choosing takes three steps: chooseFolder opens the dialog, handlePanelResponse
 * tests the answered path, and storeAuthorization saves the grant built on a worker. One run
 * identifier passes through all three, so an answer that arrives after a reset changes nothing.
 * Observers are told through willChange before members are altered.
 */
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "Orvantis/Adapters/YoukuPlaybackLog.hpp"

namespace orvanta {

YoukuPlaybackAccess::YoukuPlaybackAccess(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
    // Reading is on unless the user turned it off: anything but a stored false counts as on.
    const auto stored = defaults_->object(enabledKey);
    isEnabled_ = !(stored && stored->is_boolean() && !stored->get<bool>());
    bookmark_ = defaults_->data(bookmarkKey);
    // The setting holds the chosen folder's path: as bytes when the folder dialog wrote it, or as
    // plain text written by hand, which is taken as it stands. Anything else is reported rather
    // than read as no choice at all.
    if (!bookmark_) {
        if (const auto path = defaults_->string(bookmarkKey)) {
            std::vector<std::uint8_t> bytes(path->begin(), path->end());
            // Text must pass the same test as stored bytes: "/a/PlayLog" is kept, while
            // "a/PlayLog" is not absolute, so it sets the error and leaves no selection.
            if (folderOfBookmark(bytes)) {
                bookmark_ = std::move(bytes);
            } else {
                errorKey_ = std::string(errorInvalidFolder);
            }
        } else if (defaults_->object(bookmarkKey)) {
            errorKey_ = std::string(errorInvalidFolder);
        }
    }
    hasSelection_ = bookmark_.has_value();
}

// The order matters: being off hides a refused read, and a refused read hides whether the folder
// was chosen or is the default one.
std::string_view YoukuPlaybackAccess::stateKey() const {
    if (!isEnabled_) return stateDisabled;
    if (requiresAuthorization_) return hasSelection_ ? stateReauthorize : stateDefaultUnavailable;
    return hasSelection_ ? stateSelected : stateAutomatic;
}

base::Subscription YoukuPlaybackAccess::observeChanges(std::function<void()> observer) {
    // The flag is shared with the returned subscription; once it reads false, willChange skips the
    // entry and later erases it.
    auto active = std::make_shared<std::atomic<bool>>(true);
    changeObservers_.push_back({active, std::make_shared<std::function<void()>>(std::move(observer))});
    return base::Subscription(active);
}

void YoukuPlaybackAccess::willChange() {
    std::erase_if(changeObservers_, [](const ChangeObserver& entry) { return !entry.active->load(); });
    // Looping over a copy lets an observer subscribe during the call without invalidating the
    // iteration. The flag is tested again because an earlier observer may have ended a later one's
    // subscription.
    const auto observers = changeObservers_;
    for (const auto& entry : observers) {
        if (entry.active->load()) (*entry.observer)();
    }
}

std::optional<std::filesystem::path> YoukuPlaybackAccess::readFolder() const {
    if (!isEnabled_) return std::nullopt;
    // A stored grant that names no folder gives none here; it does not fall back to the default
    // folder.
    if (bookmark_) return folderOfBookmark(*bookmark_);
    return YoukuPlaybackLog::defaultFolder();
}

void YoukuPlaybackAccess::chooseFolder() {
    if (isChoosing_) return;
    willChange();
    const auto run = base::Uuid::random();
    authorizationID_ = run;
    isChoosing_ = true;
    errorKey_.reset();
    if (!chooser_.panel) {
        isChoosing_ = false;
        return;
    }
    // The dialog may answer after this object is gone. alive_ dies with the object, so an expired
    // pointer stops the callback before it touches a member.
    std::weak_ptr<bool> alive = alive_;
    chooser_.panel(YoukuPlaybackLog::defaultFolder(),
                   [this, alive, run](std::optional<std::filesystem::path> folder) {
                       if (alive.expired()) return;
                       handlePanelResponse(run, folder);
                   });
}

void YoukuPlaybackAccess::handlePanelResponse(const base::Uuid& run,
                                              const std::optional<std::filesystem::path>& folder) {
    // resetAccess empties authorizationID_, and an empty optional differs from every run, so a
    // late answer ends here.
    if (authorizationID_ != run) return;
    // Cancelling keeps the earlier grant and only ends the choosing.
    if (!folder) {
        willChange();
        isChoosing_ = false;
        return;
    }
    if (!YoukuPlaybackLog::isPlayLogFolder(*folder)) {
        willChange();
        errorKey_ = std::string(errorInvalidFolder);
        isChoosing_ = false;
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // toMain is copied into the job so that the worker never reads a member through this; members
    // are touched again only after the alive check inside toMain.
    chooser_.offMain([this, alive, run, folder = *folder, toMain = chooser_.toMain] {
        auto bookmark = makeFolderBookmark(folder);
        toMain([this, alive, run, bookmark = std::move(bookmark)]() mutable {
            if (alive.expired()) return;
            storeAuthorization(run, std::move(bookmark));
        });
    });
}

void YoukuPlaybackAccess::storeAuthorization(const base::Uuid& run,
                                             std::optional<std::vector<std::uint8_t>> bookmark) {
    // Checked a second time because a reset can happen while the worker is busy with the folder.
    if (authorizationID_ != run) return;
    willChange();
    isChoosing_ = false;
    // On failure the earlier grant, its revision and the enabled flag all stay as they were.
    if (!bookmark) {
        errorKey_ = std::string(errorAccessFailed);
        return;
    }
    bookmark_ = std::move(bookmark);
    revision_ = base::Uuid::random();
    isEnabled_ = true;
    hasSelection_ = true;
    requiresAuthorization_ = false;
    defaults_->setData(bookmarkKey, *bookmark_);
    defaults_->set(enabledKey, true);
}

void YoukuPlaybackAccess::resetAccess(bool enabled) {
    willChange();
    authorizationID_.reset();
    isChoosing_ = false;
    bookmark_.reset();
    revision_ = base::Uuid::random();
    isEnabled_ = enabled;
    hasSelection_ = false;
    requiresAuthorization_ = false;
    errorKey_.reset();
    defaults_->remove(bookmarkKey);
    defaults_->set(enabledKey, enabled);
}

void YoukuPlaybackAccess::applyReadOutcome(bool accessFailed,
                                           const std::optional<std::vector<std::uint8_t>>& renewed) {
    if (accessFailed != requiresAuthorization_ || renewed) willChange();
    requiresAuthorization_ = accessFailed;
    // A renewed grant replaces the bytes but keeps the revision, unlike a new choice or a reset.
    if (renewed) {
        bookmark_ = renewed;
        defaults_->setData(bookmarkKey, *renewed);
    }
}

std::optional<std::filesystem::path> YoukuPlaybackAccess::folderOfBookmark(
    const std::vector<std::uint8_t>& bookmark) {
    const std::string text(bookmark.begin(), bookmark.end());
    // A zero byte is refused because system calls take the path as a C string and would stop
    // there, naming another folder.
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(text);
}

std::optional<std::vector<std::uint8_t>> YoukuPlaybackAccess::makeFolderBookmark(
    const std::filesystem::path& folder) {
    if (!folder.is_absolute()) return std::nullopt;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    // Listing the folder needs read permission, and reaching the files in it needs search
    // permission.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) return std::nullopt;
    // Equal folders get equal bytes: "/a/./b/" becomes "/a/b", while the root keeps its only
    // slash.
    auto text = folder.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace orvanta
