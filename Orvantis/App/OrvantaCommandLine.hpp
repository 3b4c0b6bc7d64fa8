#pragma once

#include <optional>
#include <string_view>

namespace orvanta {

// What the program was asked on its command line. "--help" and "--version" print and end the
// program before anything starts; an option it does not know, or an argument, prints the usage to
// the standard error and ends it with `usageExitCode`.
struct OrvantaCommandLine {
    static constexpr int usageExitCode = 2;
    static constexpr std::string_view debugOption = "debug";
    // The environment's way to ask for debug messages, for a start through the desktop.
    static constexpr std::string_view debugVariable = "ORVANTA_DEBUG";

    // Debug messages were asked for.
    bool debug = false;
    // The status to end with at once, when the command line asked for no run.
    std::optional<int> exitCode;

    static OrvantaCommandLine parse(int argc, char** argv);
};

}  // namespace orvanta
