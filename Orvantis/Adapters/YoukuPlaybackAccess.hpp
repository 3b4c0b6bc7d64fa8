#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Published.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Adapters/YoukuAccessSettings.hpp"
#include "Platform/UserDefaults.hpp"

namespace orvanta {

// The user's grant to read the video player's own play log: whether reading is on, which folder
// the user chose (else the default one is read), and whether the last read was refused for lack
// of access. Main loop only; the chosen folder is checked on a worker.
class YoukuPlaybackAccess final : public YoukuAccessSettings {
public:
    static constexpr std::string_view enabledKey = "media.youku.playbackLogEnabled";
    // The chosen folder's path, as bytes or as plain text.
    static constexpr std::string_view bookmarkKey = "media.youku.playbackLogBookmark";

    static constexpr std::string_view stateDisabled = "prefs.youku.state.disabled";
    static constexpr std::string_view stateAutomatic = "prefs.youku.state.automatic";
    static constexpr std::string_view stateSelected = "prefs.youku.state.selected";
    static constexpr std::string_view stateDefaultUnavailable = "prefs.youku.state.defaultUnavailable";
    static constexpr std::string_view stateReauthorize = "prefs.youku.state.reauthorize";
    static constexpr std::string_view errorInvalidFolder = "prefs.youku.state.invalidFolder";
    static constexpr std::string_view errorAccessFailed = "prefs.youku.state.accessFailed";

    // How a folder is asked for and where the chosen one is checked. `panel` shows a folder
    // dialog starting at `start` and answers once, on the main loop, with the folder or none when
    // the user cancelled. `offMain` runs a job on a worker; `toMain` brings a result back.
    struct Chooser {
        std::function<void(const std::filesystem::path& start,
                           std::function<void(std::optional<std::filesystem::path>)> answer)>
            panel{};
        std::function<void(std::function<void()>)> offMain = [](std::function<void()> job) { job(); };
        std::function<void(std::function<void()>)> toMain = [](std::function<void()> job) { job(); };
    };

    explicit YoukuPlaybackAccess(std::shared_ptr<platform::UserDefaults> defaults);

    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }

    bool isEnabled() const override { return isEnabled_; }
    bool hasSelection() const override { return hasSelection_; }
    std::optional<std::filesystem::path> readFolder() const override;
    bool requiresAuthorization() const { return requiresAuthorization_; }
    bool isChoosing() const override { return isChoosing_; }
    const std::optional<std::string>& errorKey() const override { return errorKey_; }
    const std::optional<std::vector<std::uint8_t>>& bookmark() const { return bookmark_; }
    const base::Uuid& revision() const { return revision_; }
    // The settings row's state, one of the state keys above.
    std::string_view stateKey() const override;

    // Called before any of the values above changes.
    [[nodiscard]] base::Subscription observeChanges(std::function<void()> observer) override;

    // Shows the folder dialog, once at a time.
    void chooseFolder() override;
    // Forgets the chosen folder and sets whether reading is on; an open dialog's answer is then
    // ignored.
    void resetAccess(bool enabled) override;
    // After a read that is still current: whether it was refused for lack of access, and the
    // folder's renewed grant when it had to be renewed.
    void applyReadOutcome(bool accessFailed, const std::optional<std::vector<std::uint8_t>>& renewed);

    // The folder a stored grant names; none for data that names none.
    static std::optional<std::filesystem::path> folderOfBookmark(const std::vector<std::uint8_t>& bookmark);
    // A grant for a real folder (not a symbolic link) that this user can list; none otherwise.
    // Blocks on the file system: off the main loop.
    static std::optional<std::vector<std::uint8_t>> makeFolderBookmark(const std::filesystem::path& folder);

private:
    void handlePanelResponse(const base::Uuid& run, const std::optional<std::filesystem::path>& folder);
    void storeAuthorization(const base::Uuid& run, std::optional<std::vector<std::uint8_t>> bookmark);
    void willChange();

    std::shared_ptr<platform::UserDefaults> defaults_;
    Chooser chooser_{};
    bool isEnabled_ = true;
    bool hasSelection_ = false;
    bool requiresAuthorization_ = false;
    bool isChoosing_ = false;
    std::optional<std::string> errorKey_{};
    std::optional<std::vector<std::uint8_t>> bookmark_{};
    base::Uuid revision_ = base::Uuid::random();
    std::optional<base::Uuid> authorizationID_{};
    struct ChangeObserver {
        std::shared_ptr<std::atomic<bool>> active;
        std::shared_ptr<std::function<void()>> observer;
    };
    std::vector<ChangeObserver> changeObservers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
