/*
 * Keeps the login item as a single desktop file and reads that file again for every question, so
 * no cached state can disagree with the disk. Registering builds the Exec value from the
 * executable's path and writes the whole entry; status rebuilds the same value and compares it as
 * text. The repair path goes the other way, decoding the stored Exec value to find which program
 * it names, and registers again if that program is gone. Quoting and decoding must therefore
 * change together.
 */
#include "Platform/Linux/AutostartLoginItemService.hpp"

#include <map>
#include <sstream>

#include "Base/Bytes.hpp"
#include "Platform/AtomicFile.hpp"

namespace platform {

namespace {

// On failure this gives an empty path, which execLine later refuses, so the error code needs no
// separate handling.
std::filesystem::path ownExecutable() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

// Quotes one argument for "Exec" and then escapes it as a desktop-entry string value.
std::optional<std::string> quotedArgument(std::string_view argument) {
    // Two passes, quoting first and escaping second: /opt/a$b becomes "/opt/a\$b" and then
    // "/opt/a\\$b", quotes included. The second pass must also see the backslashes added by the
    // first.
    std::string quoted = "\"";
    for (const char c : argument) {
        // A line break in the path would end the Exec line and let the remainder be read as
        // further keys, so control characters make the path unusable.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (const char c : quoted) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '%') {
            // A single percent sign starts a field code in Exec, so a folder named 100% is written
            // as 100%%.
            escaped += "%%";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The keys of the "[Desktop Entry]" group; other groups and comments are skipped.
std::map<std::string, std::string> desktopEntryKeys(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    std::string line;
    bool inEntry = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Each group header sets this anew, so keys of a later group, such as a desktop action
            // with its own Exec, are not taken for the entry's.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        auto key = line.substr(0, equals);
        auto value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        // With a duplicate key the first value stays, because emplace does not overwrite.
        keys.emplace(std::move(key), std::move(value));
    }
    return keys;
}

// The program an "Exec" value written by `quotedArgument` starts, undoing both escapes; none when
// the value is not of that form followed by the login argument.
std::optional<std::filesystem::path> quotedProgram(std::string_view exec) {
    std::string unescaped;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        // Reverses the second pass: of a doubled backslash or percent sign one is skipped and one
        // kept, while a single one passes through unchanged.
        if ((exec[i] == '\\' || exec[i] == '%') && i + 1 < exec.size() && exec[i + 1] == exec[i]) ++i;
        unescaped += exec[i];
    }
    if (unescaped.empty() || unescaped.front() != '"') return std::nullopt;
    std::string program;
    for (std::size_t i = 1; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        // Reverses the first pass: the character after a backslash is taken literally, so an
        // escaped quote does not end the program's path.
        if (c == '\\' && i + 1 < unescaped.size()) {
            program += unescaped[++i];
        } else if (c == '"') {
            // Whatever follows the closing quote must be exactly one space and the login argument;
            // extra arguments mean the entry has another form and is left alone.
            const std::string rest = unescaped.substr(i + 1);
            if (rest != " " + std::string(AutostartLoginItemService::loginLaunchArgument))
                return std::nullopt;
            return std::filesystem::path(program);
        } else {
            program += c;
        }
    }
    // The closing quote was never found.
    return std::nullopt;
}

}  // namespace

AutostartLoginItemService::AutostartLoginItemService(std::filesystem::path configurationFolder,
                                                     std::optional<std::filesystem::path> executable)
    : configurationFolder_(std::move(configurationFolder)),
      executable_(executable.value_or(ownExecutable())) {}

std::filesystem::path AutostartLoginItemService::entryPath() const {
    return configurationFolder_ / "autostart" / entryFileName;
}

std::optional<std::string> AutostartLoginItemService::execLine() const {
    // A relative path would depend on the folder the desktop session starts programs from.
    if (executable_.empty() || !executable_.is_absolute()) return std::nullopt;
    const auto program = quotedArgument(executable_.string());
    if (!program) return std::nullopt;
    return *program + " " + std::string(loginLaunchArgument);
}

LoginItemStatus AutostartLoginItemService::status() const {
    const auto contents = readFile(entryPath());
    // Only a file that does not exist proves that nothing is registered; another read error leaves
    // the answer open.
    if (!contents) {
        return contents.error() == std::errc::no_such_file_or_directory ? LoginItemStatus::notRegistered
                                                                        : LoginItemStatus::unknown;
    }
    const auto keys = desktopEntryKeys(base::toString(*contents));
    const auto value = [&](const std::string& key) {
        const auto found = keys.find(key);
        return found == keys.end() ? std::string() : found->second;
    };
    const auto exec = execLine();
    // The comparison is on the encoded text, so an entry that starts the same program with
    // different quoting does not count. Without a usable Exec value nothing matches.
    const bool ours = value("Type") == "Application" && exec && value("Exec") == *exec;
    const bool switchedOff = value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false";
    return ours && !switchedOff ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

std::expected<void, std::string> AutostartLoginItemService::registerItem() {
    // Worked out before the disk is touched, so an unusable path leaves neither a new folder nor a
    // changed entry.
    const auto exec = execLine();
    if (!exec) return std::unexpected("The application's location cannot be written to an autostart entry.");
    // The autostart folder is the desktop's, so an existing one keeps its mode; a missing one is
    // made private, never open for others to plant programs in.
    if (auto created = createPrivateDirectory(entryPath().parent_path(), false); !created)
        return std::unexpected(created.error().message());
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvanta\n"
        "Exec=" +
        *exec +
        "\n"
        "NoDisplay=true\n"
        "X-GNOME-Autostart-enabled=true\n";
    const auto written = writeFileAtomically(entryPath(), base::toBytes(entry), 0644);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

bool AutostartLoginItemService::replaceEntryOfMissingProgram() {
    const auto contents = readFile(entryPath());
    if (!contents) return false;
    const auto keys = desktopEntryKeys(base::toString(*contents));
    const auto value = [&](const std::string& key) {
        const auto found = keys.find(key);
        return found == keys.end() ? std::string() : found->second;
    };
    if (value("Type") != "Application" || value("Hidden") == "true" ||
        value("X-GNOME-Autostart-enabled") == "false")
        return false;
    const auto program = quotedProgram(value("Exec"));
    // An entry that already names this executable needs no repair, even if that file is currently
    // missing.
    if (!program || *program == executable_) return false;
    // Only a program that is certainly gone: an unreadable folder on the way says nothing.
    std::error_code error;
    // The check follows symbolic links, so a link whose target was removed counts as gone too.
    if (std::filesystem::status(*program, error).type() != std::filesystem::file_type::not_found)
        return false;
    // A failed write gives false as well, so the caller cannot tell it from having nothing to
    // repair.
    return registerItem().has_value();
}

std::expected<void, std::string> AutostartLoginItemService::unregisterItem() {
    std::error_code error;
    // Removing a file that does not exist sets no error, so unregistering twice succeeds.
    std::filesystem::remove(entryPath(), error);
    if (error) return std::unexpected(error.message());
    return {};
}

}  // namespace platform
