#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Sentrel/KeepAwakeJournalStoring.hpp"

namespace sentrel {

// How long the daemon lets the power tool run before it is stopped.
inline constexpr double defaultPowerToolTimeout = 2.0;
inline constexpr std::size_t maximumPowerToolOutput = 65535;

// Runs the power tool and returns its standard output. The tool gets a fixed environment (a
// plain PATH and the C locale, nothing inherited), no input and no error stream, and runs in a
// process group of its own. It must exit with status 0 within `timeout` seconds and print at
// most 65535 bytes of valid UTF-8; otherwise the run fails with `power`. A tool that runs too
// long is asked to terminate and killed 0.05 s later. Blocks the calling thread.
KeepAwakeResult<std::string> runPowerTool(const std::filesystem::path& tool,
                                          const std::vector<std::string>& arguments,
                                          double timeout = defaultPowerToolTimeout);

}  // namespace sentrel
