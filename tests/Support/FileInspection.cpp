/*
 * Small helpers that read a file's mode and contents and turn text into bytes for comparison.
 */
#include "Support/FileInspection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace testsupport {

mode_t fileMode(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask drops the file type bits, so 0100644 becomes 0644; after a failed stat the zeroed
    // struct gives 0.
    return status.st_mode & 07777;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace testsupport
