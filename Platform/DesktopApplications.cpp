/*
 * Checks an identifier's characters and dots in memory, without looking up an application.
 */
#include "Platform/DesktopApplications.hpp"

namespace platform {

bool isValidBundleIdentifier(const std::string& identifier) {
    if (identifier.empty() || identifier.size() > 255 || identifier.front() == '.') return false;
    for (const char c : identifier) {
        // Explicit ranges keep the result independent of the locale and reject '/' and non-ASCII
        // bytes.
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_';
        if (!allowed) return false;
    }
    // Single dots pass, but "org..app" fails here.
    return identifier.find("..") == std::string::npos;
}

}  // namespace platform
