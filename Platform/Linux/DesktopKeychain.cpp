/*
 * Picks the key store for this session and, when it can, moves items from files into the desktop's
 * Secret Service. openDesktopKeychain checks whether the service is there, then hands
 * moveFileKeychainItems a target made of two callbacks, one that writes and one that reads back. A
 * marker file in the store's folder is the state shared between runs: without it the files are the
 * truth, with it the service is. The order is copy and verify, write the marker, delete the files,
 * so an interruption at any point leaves a complete set of items on one side.
 */
#include "Platform/Linux/DesktopKeychain.hpp"

#include "Base/Log.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Linux/SecretServiceKeychain.hpp"

namespace platform {
namespace {

const base::Logger& desktopKeychainLog() {
    static const base::Logger instance("org.velmark.orvanta", "Keychain");
    return instance;
}

// Only the presence of the marker file is tested; this text is for a person who opens the folder.
constexpr std::string_view desktopKeychainMarkerText =
    "The keychain items of Orvanta are kept in the desktop's Secret Service (the keyring).\n"
    "While this file is here, Orvanta does not keep them in this folder.\n";

// Every call fails: the items are in a Secret Service that this session does not offer.
class UnreachableKeychain final : public Keychain {
public:
    KeychainStatus add(std::string_view, std::string_view, std::span<const std::uint8_t>) override {
        return KeychainStatus::failure;
    }
    KeychainStatus update(std::string_view, std::string_view, std::span<const std::uint8_t>) override {
        return KeychainStatus::failure;
    }
    std::expected<std::vector<std::uint8_t>, KeychainStatus> read(std::string_view,
                                                                  std::string_view) const override {
        return std::unexpected(KeychainStatus::failure);
    }
    KeychainStatus remove(std::string_view, std::string_view) override { return KeychainStatus::failure; }
    // An error and not an empty list, which would say that the service has no accounts.
    std::expected<std::vector<std::string>, KeychainStatus> accounts(std::string_view) const override {
        return std::unexpected(KeychainStatus::failure);
    }
};

// True only when the bytes read back equal the bytes in the file. An item that cannot be read from
// the files counts as not copied, so the caller keeps its file.
bool copyVerified(FileKeychain& files, const KeychainMoveTarget& target,
                  const FileKeychain::StoredItem& item) {
    const auto data = files.read(item.service, item.account);
    if (!data) return false;
    if (target.store(item.service, item.account, *data) != KeychainStatus::success) return false;
    const auto back = target.readBack(item.service, item.account);
    return back && *back == *data;
}

// Call this only once the target is known to hold the item. A file that is already gone counts as
// removed; another failure is just logged, because the marker makes the next run come back to the
// leftover.
void removeFile(FileKeychain& files, const FileKeychain::StoredItem& item) {
    const auto removed = files.remove(item.service, item.account);
    if (removed != KeychainStatus::success && removed != KeychainStatus::itemNotFound)
        desktopKeychainLog().error("cannot delete a keychain file after its move; it goes at the next start");
}

bool markerExists(const std::filesystem::path& marker) {
    std::error_code error;
    // symlink_status does not follow links, so a marker that is a dangling link still counts as
    // present.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(marker, error));
    // Not knowing is taken as present: then no file is taken for the truth over the target.
    return exists || (error && error != std::errc::no_such_file_or_directory);
}

bool writeMarker(const std::filesystem::path& marker) {
    // The folder may not exist yet: a store that never held an item lists as empty and still gets
    // its marker.
    auto created = createPrivateDirectory(marker.parent_path());
    if (created) {
        const auto* text = reinterpret_cast<const std::uint8_t*>(desktopKeychainMarkerText.data());
        created = writeFileAtomically(marker, std::span(text, desktopKeychainMarkerText.size()), 0600);
    }
    if (!created) {
        desktopKeychainLog().error("cannot note that the keychain moved to the Secret Service: {}",
                                   base::pub(created.error().message()));
    }
    return bool(created);
}

}  // namespace

KeychainMoveOutcome moveFileKeychainItems(FileKeychain& files, const KeychainMoveTarget& target,
                                          const std::filesystem::path& marker) {
    const bool moved = markerExists(marker);
    const auto items = files.storedItems();
    // With no list there is nothing to move, so the marker alone decides which side is in use.
    if (!items) return moved ? KeychainMoveOutcome::moved : KeychainMoveOutcome::keptInFiles;

    if (moved) {
        for (const auto& item : *items) {
            // The value held is not compared with the file: once the marker exists the target may
            // hold a newer one, and the file is then merely stale.
            const auto held = target.readBack(item.service, item.account);
            // Only a definite itemNotFound allows copying. After another error the target may
            // still hold a newer value, which the old file would overwrite.
            if (held || (held.error() == KeychainStatus::itemNotFound && copyVerified(files, target, item))) {
                removeFile(files, item);
            } else {
                desktopKeychainLog().error(
                    "a keychain file could not be moved to the Secret Service; it stays");
            }
        }
        return KeychainMoveOutcome::moved;
    }

    // If the second of three items fails, the first copy stays in the target but no file is
    // deleted; the next run stores all three again over whatever is there.
    for (const auto& item : *items) {
        if (!copyVerified(files, target, item)) {
            desktopKeychainLog().error(
                "a keychain item could not be moved to the Secret Service intact; every item stays in the "
                "files for now");
            return KeychainMoveOutcome::keptInFiles;
        }
    }
    // The marker must come after the last verified copy and before the first deletion. Deleting
    // first would let an interrupted run leave items missing from files that still count as the
    // truth.
    if (!writeMarker(marker)) return KeychainMoveOutcome::keptInFiles;
    for (const auto& item : *items) removeFile(files, item);
    // An empty store is marked as well, without a notice. From then on a session that lacks the
    // service gets the UnreachableKeychain, not an empty file store.
    if (!items->empty())
        desktopKeychainLog().notice("moved {} keychain items from files to the Secret Service",
                                    items->size());
    return KeychainMoveOutcome::moved;
}

std::shared_ptr<Keychain> openDesktopKeychain(const std::filesystem::path& folder) {
    auto files = std::make_shared<FileKeychain>(folder);
    const auto marker = folder / secretServiceMarkerName;
    if (!SecretServiceKeychain::isAvailable()) {
        if (markerExists(marker)) {
            desktopKeychainLog().error(
                "the keychain items are kept in the Secret Service, which this session does not offer; no "
                "key can be read or written until it does (the marker {} says so)",
                base::pub(marker.string()));
            return std::make_shared<UnreachableKeychain>();
        }
        desktopKeychainLog().info("keychain items are kept in files below {}", base::pub(folder.string()));
        return files;
    }
    auto secrets = std::make_shared<SecretServiceKeychain>();
    // Both callbacks hold their own reference to the service keychain, and both go to the service
    // itself, so the check after a copy is a real one.
    const KeychainMoveTarget target{
        .store = [secrets](
                     std::string_view service, std::string_view account,
                     std::span<const std::uint8_t> data) { return secrets->store(service, account, data); },
        .readBack = [secrets](
                        std::string_view service,
                        std::string_view account) { return secrets->readFromService(service, account); },
    };
    // Items already copied do no harm here: without a marker the files stay in use for this run,
    // and the next start tries the move again.
    if (moveFileKeychainItems(*files, target, marker) == KeychainMoveOutcome::keptInFiles) return files;
    desktopKeychainLog().info("keychain items are kept in the Secret Service");
    return secrets;
}

}  // namespace platform
