/*
 * Builds settings controls without a parent, for the caller to place; the switch reports a wish
 * and goes back to its former state.
 */
#include "Orvantis/UI/Qt/SettingsControls.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>

namespace orvanta {

QCheckBox* settingsSwitch(const char* name, const QString& accessibleName, bool on,
                          std::function<void(bool)> changed) {
    auto* box = new QCheckBox;
    box->setObjectName(name);
    box->setAccessibleName(accessibleName);
    box->setChecked(on);
    QObject::connect(box, &QCheckBox::toggled, box, [box, changed = std::move(changed)](bool wanted) {
        // A click on an off switch turns it off again and calls changed(true); the blocker keeps
        // that reversal from firing toggled once more.
        const QSignalBlocker quiet(box);
        box->setChecked(!wanted);
        changed(wanted);
    });
    return box;
}

QPushButton* settingsButton(const char* name, const QString& title) {
    auto* push = new QPushButton(title);
    push->setObjectName(name);
    return push;
}

}  // namespace orvanta
