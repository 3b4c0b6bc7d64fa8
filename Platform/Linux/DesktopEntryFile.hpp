#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The keys of a desktop entry file's main group ("[Desktop Entry]"); localized keys are left
// out, and a file that is missing, not a regular file or larger than an entry can be reads as
// empty.
std::map<std::string, std::string> readDesktopEntryFile(const std::filesystem::path& file);

// The program an entry's Exec line starts, as the line names it (a path, or a name looked up on
// the search path): environment settings through "env" are skipped and quotes dropped; field
// codes such as %U come after the program and do not matter.
std::optional<std::string> desktopEntryProgram(const std::string& exec);

// The folders that hold "applications/" and "icons/": $XDG_DATA_HOME (else ~/.local/share),
// then $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> xdgDataFolders();

}  // namespace platform
