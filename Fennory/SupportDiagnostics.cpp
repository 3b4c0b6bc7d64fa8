/*
 * Collects the system name and version, kernel release and device model from small text files
 * under a given root. Each fact is read on its own and trimmed, and one that is missing or blank
 * becomes none without stopping the others. Passing another root reads a separate tree in the same
 * layout; the running kernel is asked directly only for the real root.
 */
#include "Fennory/SupportDiagnostics.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <sstream>

#include "Fennory/SupportText.hpp"

namespace fennory {

namespace {

// Files of the system are small; anything past this is not what we look for.
constexpr std::streamsize diagnosticsFileLimit = 64 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content(static_cast<std::size_t>(diagnosticsFileLimit), '\0');
    // A file shorter than the buffer sets the end and fail flags, which is normal here; only the
    // bad flag means a real read error. The count then cuts the buffer to what arrived, and a
    // longer file is kept up to its first 65536 bytes.
    file.read(content.data(), diagnosticsFileLimit);
    if (file.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(file.gcount()));
    return content;
}

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> firmwareEntry(const std::filesystem::path& root, const char* name) {
    // The path has no leading slash on purpose: joining an absolute path would discard the root.
    auto content = readSmallFile(root / "sys/class/dmi/id" / name);
    if (!content) return std::nullopt;
    return nonEmpty(trimmed(*content));
}

// A value of os-release: bare, or in single or double quotes, where a backslash escapes the next
// character.
std::string osReleaseValue(std::string_view raw) {
    // Needing two characters keeps a lone quote from counting as both its own opening and closing
    // mark. Quotes that do not match are left in the value.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Escapes apply in double quotes only; in single quotes a backslash is kept. Skipping
            // it copies the next character as it is, so "a\"b" gives a"b, and a backslash at the
            // very end stays.
            if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value += raw[i];
        }
        return value;
    }
    return std::string(raw);
}

std::map<std::string, std::string> osReleaseEntries(const std::filesystem::path& root) {
    auto content = readSmallFile(root / "etc/os-release");
    // The second location is tried only when the first cannot be read; the two are not merged.
    if (!content) content = readSmallFile(root / "usr/lib/os-release");
    std::map<std::string, std::string> entries;
    if (!content) return entries;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);) {
        const auto text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        const auto equals = text.find('=');
        // Lines without an equals sign, or with nothing before it, are skipped. Only the first
        // equals sign splits the line, so a value may contain more, and a repeated key keeps its
        // last value.
        if (equals == std::string::npos || equals == 0) continue;
        entries[text.substr(0, equals)] = trimmed(osReleaseValue(std::string_view(text).substr(equals + 1)));
    }
    return entries;
}

std::optional<std::string> osReleaseEntry(const std::map<std::string, std::string>& entries,
                                          const char* key) {
    const auto found = entries.find(key);
    if (found == entries.end()) return std::nullopt;
    return nonEmpty(found->second);
}

}  // namespace

SupportDiagnostics SupportDiagnostics::current(std::vector<Field> additionalFields) {
    return read("/", std::move(additionalFields));
}

SupportDiagnostics SupportDiagnostics::read(const std::filesystem::path& root,
                                            std::vector<Field> additionalFields) {
    SupportDiagnostics diagnostics;
    const auto release = osReleaseEntries(root);
    diagnostics.systemName = osReleaseEntry(release, "PRETTY_NAME");
    // The plain name is used only when the pretty one is missing or blank.
    if (!diagnostics.systemName) diagnostics.systemName = osReleaseEntry(release, "NAME");
    diagnostics.systemVersion = osReleaseEntry(release, "VERSION_ID");

    if (auto kernel = readSmallFile(root / "proc/sys/kernel/osrelease")) {
        diagnostics.kernelRelease = nonEmpty(trimmed(*kernel));
    } else if (root == "/") {
        struct utsname name {};
        if (::uname(&name) == 0) diagnostics.kernelRelease = nonEmpty(trimmed(name.release));
    }

    const auto vendor = firmwareEntry(root, "sys_vendor");
    const auto product = firmwareEntry(root, "product_name");
    if (vendor && product) {
        // Some firmware repeats the vendor in the product name.
        diagnostics.deviceModel = product->starts_with(*vendor) ? *product : *vendor + " " + *product;
    } else {
        // Whichever one is known stands alone; when neither is, the model stays none.
        diagnostics.deviceModel = product ? product : vendor;
    }
    diagnostics.additionalFields = std::move(additionalFields);
    return diagnostics;
}

}  // namespace fennory
