#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// The processes of the current user that run the application a now-playing session names. An
// application is named here by its desktop entry, which is its program's name: a process matches
// when its executable's file name or its command name equals it. In process-table order.
std::vector<std::int32_t> runningProcessIdentifiers(std::string_view bundleIdentifier);
std::vector<std::int32_t> runningProcessIdentifiers(std::string_view bundleIdentifier,
                                                    const std::filesystem::path& procRoot);
// As above, and also the processes of the program the application's desktop entry starts, since
// many entries are named otherwise than their program (org.gnome.Rhythmbox3 runs rhythmbox).
std::vector<std::int32_t> runningProcessIdentifiers(std::string_view bundleIdentifier,
                                                    const platform::DesktopApplications& applications,
                                                    const std::filesystem::path& procRoot = "/proc");

}  // namespace orvanta
