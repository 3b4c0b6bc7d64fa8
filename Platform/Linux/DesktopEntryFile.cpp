/*
 * Reads a desktop entry's main group into a map, picks the program out of an Exec value and lists
 * the XDG data folders. The functions share no state and do not call one another; a caller joins
 * them. Input that cannot be used gives an empty map or nullopt.
 */
#include "Platform/Linux/DesktopEntryFile.hpp"

#include <fstream>
#include <sstream>

#include "Platform/Environment.hpp"

namespace platform {
namespace {

constexpr std::uintmax_t desktopEntryMaximumBytes = 256 * 1024;

}  // namespace

std::map<std::string, std::string> readDesktopEntryFile(const std::filesystem::path& file) {
    std::map<std::string, std::string> keys;
    std::error_code error;
    // Checking the type first keeps a pipe or device from being opened, where reading could block.
    // If the size cannot be read, the error rejects the file too.
    if (!std::filesystem::is_regular_file(file, error) ||
        std::filesystem::file_size(file, error) > desktopEntryMaximumBytes || error) {
        return keys;
    }
    std::ifstream stream(file);
    std::string line;
    bool inMainGroup = false;
    while (std::getline(stream, line)) {
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        // Localized variants such as "Name[fr]" are skipped, so only the plain key is stored.
        if (key.find('[') != std::string::npos) continue;
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // The first value stays where a key is repeated.
        keys.emplace(std::move(key), std::move(value));
    }
    return keys;
}

std::optional<std::string> desktopEntryProgram(const std::string& exec) {
    std::istringstream words(exec);
    std::string word;
    bool afterEnv = false;
    while (words >> word) {
        if (word.size() >= 2 && (word.front() == '"' || word.front() == '\''))
            word = word.substr(1, word.size() - 2);
        if (word.empty()) return std::nullopt;
        // A leading env is stepped over together with its options and assignments: "env A=1
        // /usr/bin/app" gives "/usr/bin/app". Only the first env counts this way.
        if (!afterEnv && std::filesystem::path(word).filename() == "env") {
            afterEnv = true;
            continue;
        }
        if (afterEnv && (word.find('=') != std::string::npos || word.front() == '-')) continue;
        // A word ending in a slash names a folder and so no program.
        if (std::filesystem::path(word).filename().empty()) return std::nullopt;
        return word;
    }
    return std::nullopt;
}

// The user's own folder comes first, so a caller that searches in order meets it before the
// system's. Folders are not checked for existence.
std::vector<std::filesystem::path> xdgDataFolders() {
    std::vector<std::filesystem::path> folders;
    const ProcessEnvironment environment;
    const auto home = environment.get("HOME").value_or("");
    // An empty XDG_DATA_HOME counts as unset. Without HOME as well, no user folder is listed.
    if (const auto dataHome = environment.get("XDG_DATA_HOME"); dataHome && !dataHome->empty()) {
        folders.emplace_back(*dataHome);
    } else if (!home.empty()) {
        folders.emplace_back(std::filesystem::path(home) / ".local/share");
    }
    std::stringstream dirs(environment.get("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"));
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty()) folders.emplace_back(dir);
    }
    return folders;
}

}  // namespace platform
