/*
 * Keeps secrets as one JSON file per item, in a folder per service, with both names hashed in the
 * path. Because a hash cannot be turned back, each file also holds its service and account, and
 * the reading methods check them against the path. add and update differ only in whether the file
 * must be absent or present; both end in write, which replaces the file atomically. Nothing is
 * cached, so each call works from what is on disk. A missing item is reported apart from one that
 * cannot be read, so that a caller does not take a failure for absence.
 */
#include "Platform/Linux/FileKeychain.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "Base/Base64.hpp"
#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Base/Log.hpp"
#include "Platform/AtomicFile.hpp"

namespace platform {

using Json = nlohmann::json;

namespace {

// Names become hashes so that no service or account text can name a path outside the store.
std::string sha256Hex(std::string_view text) {
    // The digest gives 64 hex digits whatever the length of the text, so long names still fit in a
    // file name.
    return base::hexEncode(base::sha256(base::asBytes(text)));
}

const base::Logger& logger() {
    static const base::Logger instance("org.velmark.orvanta", "Keychain");
    return instance;
}

struct Item {
    std::string service;
    std::string account;
    std::vector<std::uint8_t> data;
};

// unknown stands for a check that itself failed, for example for lack of permission. add and
// update refuse then, rather than guess.
enum class Presence { present, absent, unknown };

Presence presenceOf(const std::filesystem::path& path) {
    std::error_code error;
    // A path that is simply missing leaves no error set, so an error here means the question could
    // not be answered.
    const bool exists = std::filesystem::exists(path, error);
    if (error) return Presence::unknown;
    return exists ? Presence::present : Presence::absent;
}

std::optional<Item> decodeItem(std::span<const std::uint8_t> bytes) {
    // The last argument turns exceptions off: bad JSON comes back as a discarded value.
    auto json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto service = json.find("service");
    const auto account = json.find("account");
    const auto data = json.find("data");
    // The types are checked before the values are fetched, because fetching a string from another
    // type throws.
    if (service == json.end() || account == json.end() || data == json.end() || !service->is_string() ||
        !account->is_string() || !data->is_string()) {
        return std::nullopt;
    }
    auto decoded = base::base64Decode(data->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    return Item{service->get<std::string>(), account->get<std::string>(), std::move(*decoded)};
}

// Items are readable by their owner only; one found open to others (restored from a backup without
// its modes, say) is narrowed before its secret is read.
std::expected<std::vector<std::uint8_t>, std::error_code> readItemFile(const std::filesystem::path& path) {
    // Stays 0 unless readFile had to narrow the mode; then it holds the mode found.
    mode_t wider = 0;
    // The limit is 1 MiB for the whole file, JSON and base64 included, not for the secret alone.
    auto bytes = readFile(path, {.limit = 1024 * 1024, .narrowTo = 0600, .narrowedFrom = &wider});
    if (wider != 0) {
        // A 32-bit mode takes at most 11 octal digits, which leaves one place for the terminator.
        char mode[12];
        std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(wider));
        logger().notice("Keychain item file {} had mode {}; narrowed to 600",
                        base::pub(path.filename().string()), base::pub(std::string(mode)));
    }
    return bytes;
}

std::optional<std::string> encodeItem(std::string_view service, std::string_view account,
                                      std::span<const std::uint8_t> data) {
    // The data is raw bytes, which a JSON string cannot hold, hence the base64. decodeItem looks
    // for these same three keys.
    const Json json = {{"service", std::string(service)},
                       {"account", std::string(account)},
                       {"data", base::base64Encode(data)}};
    try {
        // UTF-8 is checked by dump, not when the value is built, so it is dump that has to be
        // inside the try.
        return json.dump(2) + "\n";
    } catch (const Json::exception&) {
        return std::nullopt;  // service or account is not UTF-8
    }
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileKeychain::itemPath(std::string_view service, std::string_view account) const {
    // Files written earlier are found only through this exact scheme; changing it would make
    // existing items look misplaced.
    return folder_ / sha256Hex(service) / (sha256Hex(account) + ".json");
}

KeychainStatus FileKeychain::add(std::string_view service, std::string_view account,
                                 std::span<const std::uint8_t> data) {
    // An unknown answer must not lead to a write, which would replace an item that may be there.
    switch (presenceOf(itemPath(service, account))) {
        case Presence::present: return KeychainStatus::duplicateItem;
        case Presence::unknown: return KeychainStatus::failure;
        case Presence::absent: break;
    }
    return write(service, account, data);
}

KeychainStatus FileKeychain::update(std::string_view service, std::string_view account,
                                    std::span<const std::uint8_t> data) {
    switch (presenceOf(itemPath(service, account))) {
        case Presence::absent: return KeychainStatus::itemNotFound;
        case Presence::unknown: return KeychainStatus::failure;
        case Presence::present: break;
    }
    return write(service, account, data);
}

std::expected<std::vector<std::uint8_t>, KeychainStatus> FileKeychain::read(std::string_view service,
                                                                            std::string_view account) const {
    auto bytes = readItemFile(itemPath(service, account));
    if (!bytes) {
        // Only a missing file is itemNotFound. Other errors are failures, so that no caller makes
        // a new key over one that exists.
        if (bytes.error() == std::errc::no_such_file_or_directory) {
            return std::unexpected(KeychainStatus::itemNotFound);
        }
        logger().error("Cannot read keychain item: {}", base::pub(bytes.error().message()));
        return std::unexpected(KeychainStatus::failure);
    }
    auto item = decodeItem(*bytes);
    // The names inside must match, or the file was put there by something other than this store.
    if (!item || item->service != service || item->account != account) {
        logger().error("Keychain item file {} is damaged or misplaced",
                       base::pub(itemPath(service, account).string()));
        return std::unexpected(KeychainStatus::failure);
    }
    return std::move(item->data);
}

KeychainStatus FileKeychain::remove(std::string_view service, std::string_view account) {
    const auto path = itemPath(service, account);
    if (::unlink(path.c_str()) != 0) {
        // An item already gone is reported as such and not logged; removeFile in the desktop
        // keychain counts it as done.
        if (errno == ENOENT) return KeychainStatus::itemNotFound;
        logger().error("Cannot remove keychain item: {}", base::pub(std::generic_category().message(errno)));
        return KeychainStatus::failure;
    }
    // Drop the service folder with its last item; rmdir refuses while anything is left in it.
    ::rmdir(path.parent_path().c_str());
    return KeychainStatus::success;
}

std::expected<std::vector<std::string>, KeychainStatus> FileKeychain::accounts(
    std::string_view service) const {
    const auto folder = folder_ / sha256Hex(service);
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        // The folder appears with a service's first item, so a missing one means no accounts and
        // is not an error.
        if (error == std::errc::no_such_file_or_directory) return names;
        logger().error("Cannot list keychain items: {}", base::pub(error.message()));
        return std::unexpected(KeychainStatus::failure);
    }
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        // Skip temporary files of writes in progress and anything else not written by this store.
        if (name.starts_with('.') || entry.path().extension() != ".json") continue;
        auto bytes = readItemFile(entry.path());
        if (!bytes) {
            // Removed between the listing and the read.
            if (bytes.error() == std::errc::no_such_file_or_directory) continue;
            // One unreadable file fails the whole call, since a shorter list would hide an account
            // that exists. A damaged file, whose account is not known, is skipped below.
            return std::unexpected(KeychainStatus::failure);
        }
        auto item = decodeItem(*bytes);
        // The account comes from inside the file, so hashing it again must lead back to this very
        // path. That exposes a file copied or renamed by hand.
        if (!item || item->service != service || entry.path() != itemPath(service, item->account)) {
            logger().error("Skipping a damaged or misplaced keychain item file");
            continue;
        }
        names.push_back(std::move(item->account));
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::ranges::sort(names);
    return names;
}

// Walks both folder levels and gives names without secrets. A folder that cannot be listed fails
// the call, while a single bad file is logged and left out.
std::expected<std::vector<FileKeychain::StoredItem>, KeychainStatus> FileKeychain::storedItems() const {
    std::vector<StoredItem> items;
    std::error_code error;
    std::filesystem::directory_iterator services(folder_, error);
    if (error) {
        // A store that was never written to has no folder and lists as empty.
        if (error == std::errc::no_such_file_or_directory) return items;
        logger().error("Cannot list keychain services: {}", base::pub(error.message()));
        return std::unexpected(KeychainStatus::failure);
    }
    for (const auto& service : services) {
        // An entry whose kind cannot be told reads as not a directory and is passed over.
        if (!service.is_directory(error) || service.path().filename().string().starts_with('.')) continue;
        std::filesystem::directory_iterator files(service.path(), error);
        if (error) {
            logger().error("Cannot list keychain items: {}", base::pub(error.message()));
            return std::unexpected(KeychainStatus::failure);
        }
        for (const auto& file : files) {
            const auto name = file.path().filename().string();
            if (name.starts_with('.') || file.path().extension() != ".json") continue;
            auto bytes = readItemFile(file.path());
            if (!bytes) {
                if (bytes.error() == std::errc::no_such_file_or_directory) continue;
                logger().error("Skipping an unreadable keychain item file: {}",
                               base::pub(bytes.error().message()));
                continue;
            }
            auto item = decodeItem(*bytes);
            // Service and account both come from the file here, so this one comparison checks the
            // folder name and the file name. It compares text, which works because both paths
            // start with folder_.
            if (!item || file.path() != itemPath(item->service, item->account)) {
                logger().error("Skipping a damaged or misplaced keychain item file {}",
                               base::pub(file.path().string()));
                continue;
            }
            // The decoded secret is dropped with the item; a caller that needs it calls read with
            // these names.
            items.push_back({std::move(item->service), std::move(item->account)});
        }
    }
    std::ranges::sort(items, [](const StoredItem& a, const StoredItem& b) {
        // Orders by service first, then account: ("a", "z") comes before ("b", "a").
        return std::tie(a.service, a.account) < std::tie(b.service, b.account);
    });
    return items;
}

KeychainStatus FileKeychain::write(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data) {
    // Encoding comes before the disk is touched, so a refused item leaves no empty folder behind.
    auto text = encodeItem(service, account, data);
    if (!text) {
        logger().error("Refusing a keychain item whose service or account is not UTF-8");
        return KeychainStatus::failure;
    }
    const auto path = itemPath(service, account);
    // The outer folder must exist before the service's own. remove may have deleted the latter
    // with its last item, so it is created again on each write.
    auto created = createPrivateDirectory(folder_);
    if (created) created = createPrivateDirectory(path.parent_path());
    if (!created) {
        logger().error("Cannot create keychain folder: {}", base::pub(created.error().message()));
        return KeychainStatus::failure;
    }
    const auto* begin = reinterpret_cast<const std::uint8_t*>(text->data());
    // An existing file is replaced in one step: a failed or interrupted write leaves the old item,
    // not half of the new one.
    if (auto written = writeFileAtomically(path, std::span(begin, text->size()), 0600); !written) {
        logger().error("Cannot write keychain item: {}", base::pub(written.error().message()));
        return KeychainStatus::failure;
    }
    return KeychainStatus::success;
}

}  // namespace platform
