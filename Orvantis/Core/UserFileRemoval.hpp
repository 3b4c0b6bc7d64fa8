#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orvanta {

// Removes one folder entry with everything below it; a link goes, never what it points to.
using EntryRemover = std::function<std::error_code(const std::filesystem::path&)>;
std::error_code removeEntry(const std::filesystem::path& entry);

// Empties the application's folder except the single-instance lock and its ".replacement"
// companion, which a running copy still holds, and the entries named in `kept`. Every entry is
// attempted; the first failure is returned after the rest were tried. A missing folder is already
// empty.
std::expected<void, std::error_code> removeUserFiles(const std::filesystem::path& folder,
                                                     const std::optional<std::string>& bundleIdentifier,
                                                     const EntryRemover& remove = removeEntry,
                                                     const std::vector<std::filesystem::path>& kept = {});

}  // namespace orvanta
