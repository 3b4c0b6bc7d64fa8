#pragma once

#include <string>

namespace qttest {

// The command line that puts a Qt application on the given X display through xcb; it must
// outlive the application object made from it.
struct XcbArguments {
    explicit XcbArguments(std::string displayName) : display(std::move(displayName)) {}
    // `argv` points into the object itself.
    XcbArguments(const XcbArguments&) = delete;
    XcbArguments& operator=(const XcbArguments&) = delete;

    std::string display;
    char name[19] = "OrvantisQtX11Tests";
    char platform[10] = "-platform";
    char xcb[4] = "xcb";
    char displayFlag[9] = "-display";
    char* argv[6] = {name, platform, xcb, displayFlag, display.data(), nullptr};
    int argc = 5;
};

}  // namespace qttest
