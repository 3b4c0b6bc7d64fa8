#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sentrel::testing {

// Writes an executable /bin/sh script; the daemon runs tools with an empty environment, so a
// fixture carries everything it needs (paths included) in its own text.
inline std::filesystem::path writeScript(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

// A power tool that keeps the setting in a file and speaks the tool's command lines.
inline std::filesystem::path writeFakePowerTool(const std::filesystem::path& folder) {
    const auto state = (folder / "sleep-disabled").string();
    return writeScript(folder / "fake-power-tool",
                       "state='" + state +
                           "'\n"
                           "case \"$1\" in\n"
                           "  -g) printf 'System-wide power settings:\\n SleepDisabled\\t\\t%s\\n' "
                           "\"$(cat \"$state\" 2>/dev/null || echo 0)\" ;;\n"
                           "  -a) [ \"$2\" = disablesleep ] || exit 1; echo \"$3\" > \"$state\" ;;\n"
                           "  *) exit 64 ;;\n"
                           "esac\n");
}

}  // namespace sentrel::testing
