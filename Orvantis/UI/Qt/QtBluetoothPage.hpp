#pragma once

#include <QScrollArea>

#include <functional>

#include "Orvantis/UI/PreferencesWindowSnapshot.hpp"

class QLabel;

namespace orvanta {

class QtPopupPanel;

// The Bluetooth page: the proximity switch, the followed device with its live status, the cards
// of what happens when the phone comes near and goes away, the advanced settings, and the device
// picker over the page while it is open (the page under it inert). Built from one snapshot; a later snapshot
// that differs only in what streams (the status line and the picker's rows) is applied in place, so that a
// slider being dragged or a menu being open is not torn down by a signal reading. GUI thread only.
class QtBluetoothPage final : public QScrollArea {
public:
    using Send = std::function<void(PreferencesIntent)>;

    QtBluetoothPage(const PreferencesWindowSnapshot& snapshot, Send send);

    // Applies `snapshot` in place when only its streaming parts changed; false when the page
    // must be built anew.
    bool apply(const PreferencesWindowSnapshot& snapshot);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sendControl(ProximityControl control, bool value = false, std::int64_t number = 0);
    QWidget* buildHeader(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildDeviceSection(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildApproachingCard(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildLeavingCard(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildAdvancedCard(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildPasswordRow(const PreferencesWindowSnapshot& snapshot);
    void showStatus(const PreferencesBluetoothPage& page);
    void showPicker(const PreferencesWindowSnapshot& snapshot);
    void placePicker();

    Send send_;
    PreferencesWindowSnapshot shown_;
    QLabel* status_ = nullptr;
    QLabel* waves_ = nullptr;
    QWidget* backdrop_ = nullptr;
    QtPopupPanel* picker_ = nullptr;
};

}  // namespace orvanta
