#pragma once

#include <QDialog>

#include <functional>

#include "Orvantis/UI/AppleTVRemotePage.hpp"

class QLabel;
class QPushButton;

namespace orvanta {

// The PIN panel over the preferences window while the TV remote's pairing window is open: the
// PIN to type on the phone, the name the computer is listed under, the seconds left and the
// button that ends the pairing early (Escape presses it). It shows what it is given and asks for
// nothing but the cancel; the panel closes when the main loop says the pairing is over.
class QtAppleTVPairingPanel final : public QDialog {
public:
    QtAppleTVPairingPanel(QWidget* window, std::function<void()> cancel);

    void render(const AppleTVPairingPanelPage& page);
    // Closes the panel for the main loop's reasons: no cancel is reported.
    void dismiss();

protected:
    void reject() override;

private:
    QLabel* title_;
    QLabel* instructions_;
    QLabel* pin_;
    QLabel* countdown_;
    QPushButton* cancelButton_;
    std::function<void()> cancel_;
    bool dismissing_ = false;
};

}  // namespace orvanta
