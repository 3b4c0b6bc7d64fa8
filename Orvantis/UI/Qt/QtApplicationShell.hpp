#pragma once

#include <memory>
#include <vector>

#include <QDialog>

#include "Base/MainLoop.hpp"
#include "Orvantis/UI/ApplicationShell.hpp"

class QMessageBox;

namespace orvanta {

class QtPairingWindow;
class QtPreferencesWindow;
class QtStatusMenu;

// The shell on Qt Widgets. Requests may come from any thread; the widgets are made and used on
// the GUI thread only, and every answer is posted back to the main loop.
class QtApplicationShell final : public ApplicationShell {
public:
    // `interactive` is false when no screen can show anything (the offscreen platform).
    QtApplicationShell(base::MainLoop& loop, bool interactive);
    ~QtApplicationShell() override;

    void showAlert(Alert alert, std::function<void(std::size_t)> answered) override;
    void showStatusMenu(StatusMenuSnapshot snapshot, StatusMenuIntents intents) override;
    void updateStatusMenu(StatusMenuSnapshot snapshot) override;
    void showPairingWindow(PairingWindowSnapshot snapshot, PairingWindowIntents intents) override;
    void updatePairingWindow(PairingWindowSnapshot snapshot) override;
    void showPreferencesWindow(PreferencesWindowSnapshot snapshot,
                               std::function<void(PreferencesIntent)> intents,
                               std::optional<WindowFrame> frame) override;
    void updatePreferencesWindow(PreferencesWindowSnapshot snapshot) override;
    void askForSecret(SecretRequest request,
                      std::function<void(std::optional<std::string>)> answered) override;
    void quit(int exitCode) override;

    // Whether the Qt platform in use can show windows to someone.
    static bool isInteractivePlatform();

    // The pairing window, for tests that drive its widgets; GUI thread only.
    QtPairingWindow* pairingWindow() const { return pairingWindow_.get(); }
    QtPreferencesWindow* preferencesWindow() const { return preferencesWindow_.get(); }
    QtStatusMenu* statusMenu() const { return statusMenu_.get(); }
    // The open question for a secret, if any; GUI thread only.
    QDialog* secretDialog() const;
    // The alerts on the screen, oldest first; each answers once when a button closes it.
    std::vector<QMessageBox*> openAlerts() const;

private:
    // The same intents, each posted to the main loop when the user acts.
    PairingWindowIntents onMainLoop(PairingWindowIntents intents);

    base::MainLoop& loop_;
    bool interactive_;
    // Made and destroyed on the GUI thread.
    std::unique_ptr<QtStatusMenu> statusMenu_;
    std::unique_ptr<QtPreferencesWindow> preferencesWindow_;
    // Made on the first show and reused, so it opens again where the user left it.
    std::unique_ptr<QtPairingWindow> pairingWindow_;
    // The TV remote's PIN panel while a pairing window is open.
};

}  // namespace orvanta
