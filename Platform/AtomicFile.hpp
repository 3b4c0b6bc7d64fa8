#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

namespace platform {

// Hooks into one atomic write, for tests that need a write to stop part-way.
struct AtomicWriteHooks {
    // Runs after the temporary file is complete and synced, right before it replaces the target. A
    // returned error ends the write there, exactly as a failed rename would.
    std::function<std::error_code(const std::filesystem::path& temporary)> beforeRename;
};

// Writes a temporary file beside the target (same folder, so the rename cannot cross file systems),
// syncs it, renames it over the target and syncs the folder. Readers see the old content or the new,
// never a mix. On an error before the rename the old file is intact and the temporary file is gone.
// An error while syncing the folder after the rename means the new content is in place but might not
// survive a crash; it is reported so callers retry. The file gets exactly `mode`, whatever the umask.
std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes,
                                                         mode_t mode = 0600);
std::expected<void, std::error_code> writeFileAtomically(const std::filesystem::path& path,
                                                         std::span<const std::uint8_t> bytes, mode_t mode,
                                                         const AtomicWriteHooks& hooks);

// Anything the program reads is bounded: a file larger than this is refused.
inline constexpr std::size_t defaultReadLimit = 16 * 1024 * 1024;

struct ReadOptions {
    std::size_t limit = defaultReadLimit;
    // When set, a file open to group or others is narrowed to this mode before it is read, and
    // `narrowedFrom` (when given) receives the mode it had.
    std::optional<mode_t> narrowTo{};
    mode_t* narrowedFrom = nullptr;
};

// Reads a whole regular file (a link to one is followed). Nothing else is read: a folder gives
// is_a_directory, and a FIFO, socket or device gives not_supported without waiting for a writer
// or reading endlessly. A file longer than the limit gives file_too_large.
std::expected<std::vector<std::uint8_t>, std::error_code> readFile(const std::filesystem::path& path,
                                                                   const ReadOptions& options = {});

// Creates the folder and any missing parents with mode 0700, whatever the umask. An existing folder
// open to others is narrowed to 0700, since it holds private files, unless it is shared with other
// programs (`narrowExisting` false).
std::expected<void, std::error_code> createPrivateDirectory(const std::filesystem::path& path,
                                                            bool narrowExisting = true);

}  // namespace platform
