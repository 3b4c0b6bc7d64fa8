/*
 * Joins fields of a single stat call into one comparable text, so a file put in its place (new
 * inode) and a rewrite (size or time) both show.
 */
#include "Sentrel/ExecutableFingerprint.hpp"

#include <sys/stat.h>

namespace sentrel {

std::optional<std::string> executableFingerprint(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + ":" +
           std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace sentrel
