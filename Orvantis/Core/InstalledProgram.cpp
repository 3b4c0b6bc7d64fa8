/*
 * Compares the running executable with the installed path, links resolved on both sides, and keeps
 * the first answer.
 */
#include "Orvantis/Core/InstalledProgram.hpp"

#ifndef ORVANTA_INSTALLED_PROGRAM
#define ORVANTA_INSTALLED_PROGRAM "/usr/local/bin/Orvanta"
#endif

namespace orvanta {

std::filesystem::path installedProgramPath() {
    return ORVANTA_INSTALLED_PROGRAM;
}

bool runsInstalledProgram() {
    static const bool installed = [] {
        std::error_code error;
        const auto running = std::filesystem::canonical("/proc/self/exe", error);
        if (error) return false;
        // The weak form accepts a path that does not exist, so a missing install simply compares
        // unequal.
        const auto place = std::filesystem::weakly_canonical(installedProgramPath(), error);
        return !error && running == place;
    }();
    return installed;
}

}  // namespace orvanta
