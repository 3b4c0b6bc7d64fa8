#pragma once

#include <QApplication>

#include <functional>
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
};

// The showing accessibles of this program, read by the fixture script over the accessibility
// bus while `settle` keeps the GUI answering.
std::vector<AccessibleLine> readAccessibleTree(const std::function<void()>& settle);

// Every control among `lines` has a name, and each of `expectedNames` is read out.
void expectNamedControls(const std::vector<AccessibleLine>& lines,
                         const std::vector<std::string>& expectedNames);

}  // namespace qttest
