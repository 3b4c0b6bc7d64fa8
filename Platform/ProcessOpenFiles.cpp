#include "Platform/ProcessOpenFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>

namespace platform {
namespace {

std::string processFolder(std::int32_t processIdentifier) {
    return "/proc/" + std::to_string(processIdentifier);
}

// The "flags:" line of /proc/<pid>/fdinfo/<fd>, written in octal.
std::optional<int> descriptorFlags(std::int32_t processIdentifier, int descriptor) {
    std::ifstream info(processFolder(processIdentifier) + "/fdinfo/" + std::to_string(descriptor));
    for (std::string line; std::getline(info, line);) {
        if (!line.starts_with("flags:")) continue;
        auto text = std::string_view(line).substr(6);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        int flags = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), flags, 8);
        if (error != std::errc{} || end == text.data()) return std::nullopt;
        return flags;
    }
    return std::nullopt;
}

}  // namespace

bool OpenFileDescription::isRegular() const {
    return S_ISREG(mode);
}

bool OpenFileDescription::isOpenForWriting() const {
    const int access = flags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

std::optional<std::vector<int>> openDescriptors(std::int32_t processIdentifier, std::size_t limit) {
    if (processIdentifier <= 0) return std::nullopt;
    const auto folder = processFolder(processIdentifier) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory) return std::nullopt;
    std::vector<int> descriptors;
    while (const auto* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        int descriptor = -1;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
        if (error != std::errc{} || end != name.data() + name.size() || descriptor < 0) continue;
        if (descriptors.size() == limit) return std::nullopt;
        descriptors.push_back(descriptor);
    }
    std::ranges::sort(descriptors);
    return descriptors;
}

std::optional<OpenFileDescription> describeOpenDescriptor(std::int32_t processIdentifier, int descriptor) {
    if (processIdentifier <= 0 || descriptor < 0) return std::nullopt;
    const auto link = processFolder(processIdentifier) + "/fd/" + std::to_string(descriptor);
    char target[4096];
    const auto length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    OpenFileDescription description;
    description.descriptor = descriptor;
    description.path.assign(target, static_cast<std::size_t>(length));
    // Pipes, sockets and the like are named "type:[number]"; a file whose name was removed gets
    // " (deleted)" appended, and is no longer the file of any name in its folder.
    if (description.path.front() != '/' || description.path.ends_with(" (deleted)")) return std::nullopt;
    // stat() through the /proc link reaches the open file itself, whatever its name names now.
    struct stat status {};
    if (::stat(link.c_str(), &status) != 0) return std::nullopt;
    description.device = status.st_dev;
    description.inode = status.st_ino;
    description.mode = status.st_mode;
    const auto flags = descriptorFlags(processIdentifier, descriptor);
    if (!flags) return std::nullopt;
    description.flags = *flags;
    // The descriptor may have been closed and reused between the two reads: the link must still
    // name the same path.
    char again[4096];
    const auto againLength = ::readlink(link.c_str(), again, sizeof again);
    if (againLength != length ||
        std::string_view(again, static_cast<std::size_t>(againLength)) != description.path)
        return std::nullopt;
    return description;
}

}  // namespace platform
