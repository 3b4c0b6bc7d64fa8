/*
 * Clears a folder one direct entry at a time through a replaceable remover, skipping the lock
 * files by name and the kept entries by path.
 */
#include "Orvantis/Core/UserFileRemoval.hpp"

#include <algorithm>

#include "Orvantis/Core/AppSupportDirectory.hpp"

namespace orvanta {

std::error_code removeEntry(const std::filesystem::path& entry) {
    std::error_code error;
    std::filesystem::remove_all(entry, error);
    return error;
}

std::expected<void, std::error_code> removeUserFiles(const std::filesystem::path& folder,
                                                     const std::optional<std::string>& bundleIdentifier,
                                                     const EntryRemover& remove,
                                                     const std::vector<std::filesystem::path>& kept) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link is not mistaken for a missing
    // folder; opening it below reports the error.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return {};
    const auto lockName = bundleIdentifierOrDefault(bundleIdentifier) + ".lock";
    const auto replacementName = lockName + ".replacement";

    std::filesystem::directory_iterator entries(folder, error);
    if (error) return std::unexpected(error);
    std::optional<std::error_code> firstFailure;
    for (const auto end = std::filesystem::directory_iterator(); entries != end; entries.increment(error)) {
        const auto name = entries->path().filename().string();
        if (name == lockName || name == replacementName) continue;
        // The comparison is textual: "a/./b" matches "a/b", but a kept path must be absolute or
        // relative just as the folder is, and without a trailing slash.
        const auto path = entries->path().lexically_normal();
        if (std::ranges::any_of(kept, [&](const auto& keep) { return keep.lexically_normal() == path; }))
            continue;
        if (const auto failure = remove(entries->path()); failure && !firstFailure) firstFailure = failure;
    }
    // A failed increment turns the iterator into the end iterator, so a listing error leaves the
    // loop and is checked here, ahead of a removal failure.
    if (error) return std::unexpected(error);
    if (firstFailure) return std::unexpected(*firstFailure);
    return {};
}

}  // namespace orvanta
