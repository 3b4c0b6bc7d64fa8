#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Base/ControlTimeSource.hpp"
#include "Base/Task.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/Core/LocalizationManager.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/InterfaceTexts.hpp"
#include "Orvantis/UI/PreferencesTab.hpp"
#include "Orvantis/UI/PreferencesViewModel.hpp"

namespace orvanta {

// The settings of the application that the About page and the download link show.
struct ApplicationSiteSettings {
    std::string version{};
    std::string build{};
    std::string developer = "Velmark";
    std::string website = "https://velmark.org/orvanta";
    std::string contactPage = "https://velmark.org/contact";
    std::string supportEmail = "support@velmark.org";
    std::string quillonDownloadURL = "https://velmark.org/quillon";
};

// What every preferences window is made with.
struct PreferencesWindowCollaborators {
    base::ControlTimeSource& clock;
    ApplicationShell& shell;
    LocalizationManager* localization = nullptr;
    PreferencesServices services{};
    YoukuPlaybackAccess* youku = nullptr;
    ApplicationSiteSettings site{};
    std::function<void()> showPairingWindow{};
    std::function<void()> resetPairing{};
    std::function<void()> openLoginItemsSettings{};
    std::function<bool(std::string_view address)> openURL{};
    // Ends an open TV-remote pairing window; leaving that tab or closing the window does.
    std::function<void()> cancelAppleTVPairing{};
    std::function<void()> quit{};
};

// One preferences window from the main loop's side: its tab, its view model, the confirmations
// of its destructive actions, and cleaning up once when it closes. The shell draws each snapshot.
class PreferencesWindowController {
public:
    PreferencesWindowController(int tab, PreferencesWindowCollaborators collaborators);
    ~PreferencesWindowController();
    PreferencesWindowController(const PreferencesWindowController&) = delete;
    PreferencesWindowController& operator=(const PreferencesWindowController&) = delete;

    // Called once when the window closes, with where it stood.
    std::function<void(PreferencesWindowController&, std::optional<WindowFrame>)> onClose{};

    // Switches the shown tab (a request from elsewhere in the application).
    void selectTab(int tab);
    // Shows the window (at `frame` when it is new and that lies on a screen) and brings it to
    // the front; refreshes the access state and polls it for a while.
    void showWindow(std::optional<WindowFrame> frame = std::nullopt);
    void teardown(std::optional<WindowFrame> frame);
    void handle(const PreferencesIntent& intent);

    int currentTab() const { return currentTab_; }
    bool isClosing() const { return isClosing_; }
    PreferencesViewModel* viewModel() const { return viewModel_.get(); }
    PreferencesWindowSnapshot snapshot() const;

private:
    struct Lifetime {};

    void sidebarSelected(int tab);
    void languageDidChange();
    void redraw();
    void confirmResetPairings();
    void confirmClearData();
    void askForAccess();
    void showAutoStartAlertIfNeeded();
    base::Awaitable<void> performClearData();
    PreferencesGeneralPage generalPage() const;
    PreferencesAboutPage aboutPage() const;

    PreferencesWindowCollaborators collaborators_;
    InterfaceTexts texts_;
    int currentTab_ = preferencesTabGeneral;
    std::unique_ptr<PreferencesViewModel> viewModel_;
    base::Subscription languageObserver_;
    bool languageBound_ = false;
    bool isClosing_ = false;
    bool isShown_ = false;
    bool autoStartAlertShown_ = false;
    std::optional<PreferencesWindowSnapshot> drawn_;
    base::Task clearTask_;
    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
};

// Whether `address` is a plain e-mail address (one "@", a dotted domain, no spaces or controls).
bool isEmailAddress(std::string_view address);

}  // namespace orvanta
