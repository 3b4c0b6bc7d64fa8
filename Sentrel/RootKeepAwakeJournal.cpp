/*
 * Stores one recovery record in a root-only folder so that it survives a crash of the process or
 * the machine. The lock comes first: it opens and checks the folder, and read, write and remove
 * fail with storage while it is not held. A write goes to a temporary file that is synced and then
 * renamed over the journal, so a reader finds either the old record or the new one. Files are
 * opened relative to the folder's descriptor, so a later change to the path does not redirect
 * them.
 */
#include "Sentrel/RootKeepAwakeJournal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Base/Uuid.hpp"
#include "Platform/FileDescriptor.hpp"

namespace sentrel {
namespace {

// O_NOFOLLOW makes an open fail when the last part of the name is a symbolic link.
constexpr int openFlags = O_NOFOLLOW | O_CLOEXEC;

// Owner root, no group or other bits, the expected type, and a regular file must not be
// reachable under a second name (a hard link could point the journal at another file).
bool validateJournalFile(int descriptor, bool expectFolder) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return false;
    if (status.st_uid != 0) return false;
    // The mask covers the group and other bits: 0600 passes, while 0640 leaves 040 and is refused.
    if ((status.st_mode & 077) != 0) return false;
    if (expectFolder) return S_ISDIR(status.st_mode);
    return S_ISREG(status.st_mode) && status.st_nlink == 1;
}

using Descriptor = platform::FileDescriptor;

}  // namespace

RootKeepAwakeJournal::RootKeepAwakeJournal(std::filesystem::path parentFolder, std::string journalName)
    : parentFolder_(std::move(parentFolder)), journalName_(std::move(journalName)) {}

RootKeepAwakeJournal::~RootKeepAwakeJournal() {
    unlock();
    if (directory_ >= 0) ::close(directory_);
}

KeepAwakeResult<> RootKeepAwakeJournal::openFolder() {
    if (directory_ >= 0) return {};
    const Descriptor parent(::open(parentFolder_.c_str(), O_RDONLY | O_DIRECTORY | openFlags));
    if (parent.get() < 0) return std::unexpected(KeepAwakeFailure::storage);
    const std::string name(folderName);
    // An existing folder is accepted at this point because its owner, mode and type are checked
    // once it is open.
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    Descriptor folder(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | openFlags));
    if (folder.get() < 0 || !validateJournalFile(folder.get(), true)) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    // The member takes over the descriptor only after the checks, so a refused folder is closed on
    // return and the next call tries again.
    directory_ = folder.release();
    return {};
}

KeepAwakeResult<> RootKeepAwakeJournal::lock() {
    if (lockFile_ >= 0) return {};
    // Files created by another user would fail the owner check, so this stops before anything is
    // created.
    if (::geteuid() != 0) return std::unexpected(KeepAwakeFailure::storage);
    if (auto opened = openFolder(); !opened) return opened;
    // The lock has a file of its own because each write replaces the journal by rename; a lock on
    // the journal would stay with the replaced file.
    Descriptor file(::openat(directory_, std::string(lockName).c_str(), O_RDWR | O_CREAT | openFlags, 0600));
    if (file.get() < 0 || !validateJournalFile(file.get(), false)) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        // The lock attempt does not wait. A lock held through another open of the file gives busy,
        // which callers can tell from a real storage error.
        return std::unexpected(errno == EWOULDBLOCK ? KeepAwakeFailure::busy : KeepAwakeFailure::storage);
    }
    lockFile_ = file.release();
    return {};
}

void RootKeepAwakeJournal::unlock() {
    if (lockFile_ < 0) return;
    ::flock(lockFile_, LOCK_UN);
    ::close(lockFile_);
    lockFile_ = -1;
}

KeepAwakeResult<std::optional<KeepAwakeRecoveryRecord>> RootKeepAwakeJournal::read() {
    // Holding the lock also means that directory_ is open, since lock() opens it first.
    if (lockFile_ < 0) return std::unexpected(KeepAwakeFailure::storage);
    const Descriptor file(::openat(directory_, journalName_.c_str(), O_RDONLY | openFlags));
    if (file.get() < 0) {
        // No journal is a normal result, an empty optional; anything else that prevents reading is
        // an error, so a damaged journal is never taken for an absent one.
        if (errno == ENOENT) return std::optional<KeepAwakeRecoveryRecord>{};
        return std::unexpected(KeepAwakeFailure::storage);
    }
    struct stat status {};
    if (!validateJournalFile(file.get(), false) || ::fstat(file.get(), &status) != 0) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    // The size is bounded before memory is set aside for it. An empty file is an error too, not a
    // missing record.
    if (status.st_size <= 0 || static_cast<std::size_t>(status.st_size) > maximumJournalSize) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (::read(file.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    auto record = KeepAwakeRecoveryRecord::decode(bytes);
    // A record of another version is refused rather than interpreted by the rules of this one.
    if (!record || record->version != KeepAwakeRecoveryRecord::currentVersion) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    return std::optional(*record);
}

KeepAwakeResult<> RootKeepAwakeJournal::write(const KeepAwakeRecoveryRecord& record) {
    if (lockFile_ < 0) return std::unexpected(KeepAwakeFailure::storage);
    // The random name together with O_EXCL means that a temporary file left by a crash is neither
    // reused nor in the way.
    const std::string temporary = "session-" + base::Uuid::random().upperText() + ".tmp";
    const Descriptor file(
        ::openat(directory_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | openFlags, 0600));
    if (file.get() < 0) return std::unexpected(KeepAwakeFailure::storage);

    // On every path the temporary name goes; after the rename it is already gone.
    struct Cleanup {
        int directory;
        const std::string& name;
        ~Cleanup() { ::unlinkat(directory, name.c_str(), 0); }
    } cleanup{directory_, temporary};

    const auto text = record.encode();
    if (!text) return std::unexpected(KeepAwakeFailure::storage);
    std::size_t written = 0;
    // A write may take only part of the data, so the loop continues from the bytes already
    // accepted.
    while (written < text->size()) {
        const ssize_t count = ::write(file.get(), text->data() + written, text->size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::unexpected(KeepAwakeFailure::storage);
        written += static_cast<std::size_t>(count);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the journal's
    // name on an incomplete file.
    if (::fsync(file.get()) != 0) return std::unexpected(KeepAwakeFailure::storage);
    if (::renameat(directory_, temporary.c_str(), directory_, journalName_.c_str()) != 0) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    // Syncing the folder makes the rename itself durable. If this fails, the call reports an error
    // although the new journal is already in place.
    if (::fsync(directory_) != 0) return std::unexpected(KeepAwakeFailure::storage);
    return {};
}

KeepAwakeResult<> RootKeepAwakeJournal::remove() {
    if (lockFile_ < 0) return std::unexpected(KeepAwakeFailure::storage);
    // An absent journal counts as removed, so a removal can be repeated. The folder is still
    // synced, which also settles an earlier removal whose sync failed.
    if (::unlinkat(directory_, journalName_.c_str(), 0) != 0 && errno != ENOENT) {
        return std::unexpected(KeepAwakeFailure::storage);
    }
    if (::fsync(directory_) != 0) return std::unexpected(KeepAwakeFailure::storage);
    return {};
}

}  // namespace sentrel
