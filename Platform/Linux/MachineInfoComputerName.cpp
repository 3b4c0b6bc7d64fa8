/*
 * Finds the name to show for this computer. `localizedName` loads the machine-info file,
 * `prettyHostName` picks the entry and undoes its quoting, and the system's host name serves when
 * the file or a usable entry is missing.
 */
#include "Platform/Linux/MachineInfoComputerName.hpp"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Undoes the shell quoting that machine-info values may carry: single quotes are literal,
// double quotes and bare words honour backslash escapes.
std::string unquoted(const std::string& raw) {
    // `quote` holds the open quote character, or 0 outside quotes. The value "Lab \"A\"" becomes
    // Lab "A", and a lone backslash at the very end is kept.
    std::string value;
    char quote = 0;
    for (std::size_t index = 0; index < raw.size(); ++index) {
        const char c = raw[index];
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                value += c;
        } else if (c == '\\' && index + 1 < raw.size()) {
            value += raw[++index];
        } else if (c == quote) {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

MachineInfoComputerName::MachineInfoComputerName(std::filesystem::path machineInfo)
    : machineInfo_(std::move(machineInfo)) {}

std::optional<std::string> MachineInfoComputerName::prettyHostName(const std::string& machineInfo) {
    std::istringstream lines(machineInfo);
    std::optional<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (!line.starts_with(key)) continue;
        auto value = unquoted(line.substr(key.size()));
        // The last entry wins, as in a shell, so a later empty one cancels an earlier name.
        found = value.empty() ? std::nullopt : std::optional(std::move(value));
    }
    return found;
}

std::optional<std::string> MachineInfoComputerName::localizedName() const {
    if (std::ifstream file(machineInfo_); file) {
        std::ostringstream text;
        text << file.rdbuf();
        if (auto pretty = prettyHostName(text.str())) return pretty;
    }
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte ends even a truncated
    // name.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace platform
