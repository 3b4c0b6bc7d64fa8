#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Permission bits of a file or folder (following links); a missing path fails the current test.
mode_t fileMode(const std::filesystem::path& path);

// The whole file as text; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

std::vector<std::uint8_t> bytesOf(std::string_view text);

}  // namespace testsupport
