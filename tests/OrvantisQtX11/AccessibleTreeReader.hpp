#pragma once

#include <QApplication>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/Rig.hpp"
#include "XcbArguments.hpp"

namespace qttest {

// A Qt application on the accessibility rig's X server, whose accessibility bridge speaks on the
// rig's bus even though no screen reader asked for it.
struct AccessibleApplication {
    explicit AccessibleApplication(const testsupport::Rig& rig);
    XcbArguments arguments;
    QApplication application;
};

// One showing accessible object of this program as a screen reader finds it on the bus.
struct AccessibleLine {
    std::string role;
    std::string name;
    std::string description{};
    // The Value interface's current value, empty for an object without one.
    std::string value{};
    // The names of the objects that label it, parted by "|".
    std::string labels{};
    // The announced states among checkable, checked, selected, expandable, expanded, focused,
    // modal and insensitive, parted by commas.
    std::string states{};

    bool hasState(const std::string& state) const;
};

// The showing accessibles of this program, read by the fixture script over the accessibility
// bus while `settle` keeps the GUI answering.
std::vector<AccessibleLine> readAccessibleTree(const std::function<void()>& settle);

// The accessibles of this program that take the focus while `act` runs, in the order a screen
// reader hears of them, read from the bus's focus events for `seconds` seconds while `settle`
// keeps the GUI answering. Reaches what the tree does not, such as the rows of a popup menu.
std::vector<AccessibleLine> readFocusedAccessibles(const std::function<void()>& settle,
                                                   const std::function<void()>& act, double seconds = 4);

// Every control among `lines` has a name and every menu a label, and each of `expectedNames` is
// read out.
void expectNamedControls(const std::vector<AccessibleLine>& lines,
                         const std::vector<std::string>& expectedNames);

// The first showing line with `role` and `name`, or none.
std::optional<AccessibleLine> findAccessible(const std::vector<AccessibleLine>& lines,
                                             const std::string& role, const std::string& name);

// Works the control with `role` and `name` over the bus as a screen reader does: its action
// `action` ("first" for the first it lists), or with "set-value" sets its value to `value`. False
// when the control or the action is not there.
bool actAccessibly(const std::string& role, const std::string& name, const std::string& action,
                   const std::function<void()>& settle, double value = 0);

}  // namespace qttest
