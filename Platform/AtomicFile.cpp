/*
 * Replaces whole files atomically, reads files up to a size limit and creates private directories.
 * A write fills a temporary file beside the target, syncs it, runs the optional hook, renames it
 * over the target and syncs the folder. That order means a reader of the path finds the old
 * content or the new, never a partial file. Failures come back as error codes taken from errno.
 */
#include "Platform/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Platform/FileDescriptor.hpp"

namespace platform {

namespace {

// Call this straight after the failing call, since a later one may overwrite errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

using Descriptor = FileDescriptor;

std::error_code writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        // A write may take fewer bytes than asked: if 4 of 10 are taken, the loop goes on with the
        // last 6.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Syncing a file does not cover its name; the rename survives a power loss once the folder is
// synced too.
std::error_code syncFolder(const std::filesystem::path& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return lastError();
    if (::fsync(fd.get()) != 0) return lastError();
    return fd.close();
}

std::filesystem::path folderOf(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    // A bare name such as "notes.txt" has an empty parent, which open would reject.
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// Writes and syncs the temporary file; the caller removes it when this fails.
std::error_code fillTemporary(Descriptor& fd, std::span<const std::uint8_t> bytes, mode_t mode) {
    // fchmod ignores the umask, so the file gets exactly the requested mode, and gets it before
    // any content.
    if (::fchmod(fd.get(), mode) != 0) return lastError();
    if (auto error = writeAll(fd.get(), bytes)) return error;
    if (::fsync(fd.get()) != 0) return lastError();
    return fd.close();
}

}  // namespace

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, mode_t mode) {
    return writeFileAtomically(path, bytes, mode, AtomicWriteHooks{});
}

std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, mode_t mode,
                                                         const AtomicWriteHooks& hooks) {
    // A path ending in a slash, such as "dir/", has no file name to replace.
    if (path.filename().empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    const auto folder = folderOf(path);
    // A leading dot keeps the temporary file out of listings that look for finished files.
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp writes the chosen name over the X's, so temporary names the real file from here on.
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(lastError());

    std::error_code error = fillTemporary(fd, bytes, mode);
    // The hook sees a complete, synced and closed file; an error from it leaves the target
    // untouched.
    if (!error && hooks.beforeRename) error = hooks.beforeRename(temporary);
    // Sharing the target's folder keeps both names on one file system, which rename requires.
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // The new content is already in place here, so this error means its durability is unconfirmed,
    // not that the old file remains.
    if (auto synced = syncFolder(folder)) return std::unexpected(synced);
    return {};
}

std::expected<std::vector<std::uint8_t>, std::error_code> readFile(const std::filesystem::path& path,
                                                                   const ReadOptions& options) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is refused below anyway.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(lastError());
    struct stat status {};
    // Asking the open descriptor, not the path, makes the checks apply to the very file that is
    // read.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(lastError());
    if (S_ISDIR(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_supported));
    if (static_cast<std::uintmax_t>(status.st_size) > options.limit)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    // Mode 0644 leaves 044 under this mask and is narrowed; 0600 leaves 0 and is kept, with
    // narrowedFrom unset.
    if (options.narrowTo && (status.st_mode & 077) != 0) {
        if (::fchmod(fd.get(), *options.narrowTo) != 0) return std::unexpected(lastError());
        if (options.narrowedFrom) *options.narrowedFrom = status.st_mode & 07777;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(lastError());
        }
        if (count == 0) break;
        // The size can grow while reading; the limit holds for what is read, too.
        if (bytes.size() + static_cast<std::size_t>(count) > options.limit)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    return bytes;
}

std::expected<void, std::error_code> createPrivateDirectory(const std::filesystem::path& path,
                                                            bool narrowExisting) {
    std::filesystem::path built;
    for (const auto& part : path) {
        built /= part;
        // For "/a/b" this tries "/", "/a" and "/a/b"; existing ones are accepted, and the check
        // below catches a final part that is no directory.
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(lastError());
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::unexpected(lastError());
    if (!S_ISDIR(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    // Applies to the last directory alone; existing parents keep their modes.
    if (narrowExisting && (status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return std::unexpected(lastError());
    return {};
}

}  // namespace platform
