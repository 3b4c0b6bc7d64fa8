#pragma once

#include <QString>

#include <functional>

class QCheckBox;
class QPushButton;

namespace orvanta {

// A switch that shows the model's value only: a click asks for the change and puts the switch
// back, and the next snapshot shows what the model made of it (a refused change stays off).
QCheckBox* settingsSwitch(const char* name, const QString& accessibleName, bool on,
                          std::function<void(bool)> changed);

// A push button found by its object name in tests and read by its title.
QPushButton* settingsButton(const char* name, const QString& title);

}  // namespace orvanta
