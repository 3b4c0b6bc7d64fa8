#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/PairingWindowSnapshot.hpp"

class QLabel;

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvanta {

class QtElidedLabel;

// The pairing window's widgets: the QR card, the status line, the network notice, the paired
// phones with their remove buttons and the removal confirmation; after a pairing, the phone's name
// and a button that closes the window. Draws whatever snapshot it is
// given and reports what the user does through its intents; keeps no state of its own, so a new
// window drawn from the same snapshot looks the same. GUI thread only.
class QtPairingWindow final : public QWidget {
public:
    static constexpr int codeEdge = 264;
    // The size the window asks for; a smaller screen gets a smaller window whose content scrolls.
    static constexpr int wantedWidth = 720;
    static constexpr int wantedHeight = 500;

    QtPairingWindow();
    ~QtPairingWindow() override;

    void render(const PairingWindowSnapshot& snapshot);
    // Called on the GUI thread; the shell posts them on to the main loop.
    void setIntents(ApplicationShell::PairingWindowIntents intents) { intents_ = std::move(intents); }

    // Whether the window the user should see is really on the screen; false once its native
    // window was destroyed from outside while Qt still counts it as shown.
    bool isOnScreen() const;
    // Centres the window on the screen the pointer is on, where the user is looking.
    void placeOnPointerScreen();

    QMessageBox* removalConfirmation() const { return confirmation_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* failurePage();
    void renderDevices(const PairingWindowSnapshot& snapshot);
    void renderConfirmation(const std::optional<PairingRemovalConfirmation>& pending);

    QStackedWidget* codeCard_;
    QLabel* progressText_;
    QLabel* code_;
    QLabel* failureText_;
    QPushButton* retry_;
    QLabel* placeholderText_;
    QLabel* title_;
    QLabel* subtitle_;
    QLabel* statusIcon_;
    QLabel* status_;
    QLabel* notice_;
    QtElidedLabel* devicesHeader_;
    QLabel* devicesCount_;
    QLabel* devicesEmpty_;
    QScrollArea* devicesList_;
    QVBoxLayout* rows_;
    QPushButton* regenerate_;
    QPushButton* done_;
    QLabel* minimumNote_;
    // New Code cannot keep the focus while it is disabled (a code is being made): the window holds
    // it meanwhile, and gives it back to New Code, not to the next control, a removal.
    bool regenerateWaitsForFocus_ = false;
    QPointer<QMessageBox> confirmation_;
    std::optional<PairingRemovalConfirmation> shownConfirmation_;
    std::optional<PairingWindowSnapshot> drawn_;
    ApplicationShell::PairingWindowIntents intents_;
};

}  // namespace orvanta
