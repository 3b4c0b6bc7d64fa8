#pragma once

#include <functional>
#include <memory>
#include <mutex>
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
//
// The services start before the GUI, whose display may take its time or never answer: a shell made
// before the GUI keeps its requests until the GUI runs, and a quit that comes first ends the
// program without it.
class QtApplicationShell final : public ApplicationShell {
public:
    // For a GUI that runs already. `interactive` is false when no screen can show anything (the
    // offscreen platform).
    QtApplicationShell(base::MainLoop& loop, bool interactive);
    // For a GUI still to come. `quitWithoutGui` runs on the caller's thread when a quit comes before
    // the GUI runs: the program must then end on its own, for the GUI will never hear of it.
    QtApplicationShell(base::MainLoop& loop, std::function<void(int exitCode)> quitWithoutGui);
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

    // On the GUI thread once the application object exists: the requests made before it are
    // delivered, in order. False when the program quit before: the GUI must not run.
    bool guiStarted(bool interactive);
    // On the GUI thread when its event loop has ended, before the application object goes: the
    // windows go, and later requests are dropped.
    void guiStopped();
    // Runs `work` on the GUI thread, once the GUI runs; never after it stopped.
    void onGuiThread(std::function<void()> work);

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

    enum class GuiPhase { starting, running, ended };

    base::MainLoop& loop_;
    std::function<void(int)> quitWithoutGui_;
    std::mutex guiMutex_;
    GuiPhase guiPhase_;
    // Requests made before the GUI ran, in order.
    std::vector<std::function<void()>> beforeGui_;
    // Set on the GUI thread before any request runs there.
    bool interactive_ = false;
    // Made and destroyed on the GUI thread.
    std::unique_ptr<QtStatusMenu> statusMenu_;
    std::unique_ptr<QtPreferencesWindow> preferencesWindow_;
    // Made on the first show and reused, so it opens again where the user left it.
    std::unique_ptr<QtPairingWindow> pairingWindow_;
    // The TV remote's PIN panel while a pairing window is open.
};

}  // namespace orvanta
