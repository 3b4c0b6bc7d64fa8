#pragma once

#include <filesystem>

namespace orvanta {

// Where the install puts the program: the one program the closed-lid daemon serves.
std::filesystem::path installedProgramPath();

// Whether this process is that installed program (and not, say, a run from the build tree).
// Learnt once: the running executable does not change.
bool runsInstalledProgram();

}  // namespace orvanta
