#pragma once

#include <QWidget>

#include <functional>

#include "Orvantis/UI/PairingWindowSnapshot.hpp"

class QLabel;

namespace orvanta {

// The pairing window's widgets: the QR code, the countdown and one line of state. Draws whatever
// snapshot it is given and reports the user closing it. GUI thread only.
class QtPairingWindow final : public QWidget {
public:
    static constexpr int codeEdge = 264;

    QtPairingWindow();

    void render(const PairingWindowSnapshot& snapshot);
    // Called on the GUI thread when the user closes the window; the window is kept for reuse.
    void setClosedHandler(std::function<void()> closed) { closed_ = std::move(closed); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* code_;
    QLabel* countdown_;
    QLabel* status_;
    std::function<void()> closed_;
};

}  // namespace orvanta
