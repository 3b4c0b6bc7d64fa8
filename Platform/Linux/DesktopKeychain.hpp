#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/Keychain.hpp"
#include "Platform/Linux/FileKeychain.hpp"

namespace platform {

// The file in the file store's folder that says its items have moved to the Secret Service.
inline constexpr std::string_view secretServiceMarkerName = "moved-to-secret-service";

// Where the file store's items are moved to.
struct KeychainMoveTarget {
    // Writes the item, replacing one that is there.
    std::function<KeychainStatus(std::string_view service, std::string_view account,
                                 std::span<const std::uint8_t> data)>
        store;
    // What the target really holds now (never a copy kept in memory).
    std::function<std::expected<std::vector<std::uint8_t>, KeychainStatus>(std::string_view service,
                                                                           std::string_view account)>
        readBack;
};

enum class KeychainMoveOutcome {
    // The target holds every item (the marker says so); use it from now on.
    moved,
    // Nothing was deleted and no marker written; the files stay the store for this run.
    keptInFiles,
};

// Moves every item of the file store to the target so that no key is lost, however the move is
// interrupted. Before the marker exists the files are the truth: every item is copied and read
// back, and only when all of them arrived intact is the marker written and are the files deleted.
// A file found beside the marker is what an interrupted deletion left: it goes once the target
// is seen to hold its item, and is copied over first when the target lacks it.
KeychainMoveOutcome moveFileKeychainItems(FileKeychain& files, const KeychainMoveTarget& target,
                                          const std::filesystem::path& marker);

// The keychain of the desktop session: the Secret Service when the session has one (the files of
// `folder` are moved there once), the file store in `folder` otherwise. When the items have moved
// but this session has no Secret Service, every call fails: a key that cannot be read must not be
// taken for one that does not exist and made anew.
std::shared_ptr<Keychain> openDesktopKeychain(const std::filesystem::path& folder);

}  // namespace platform
