/*
 * Keeps each icon result in a small self-checking text file named after a digest of the key. A
 * store builds the contents, writes them under a temporary name, renames that file into place and
 * then trims the folder; a find reads the file back and accepts it only if the parser confirms
 * every part. Writer and parser must therefore agree on the layout line by line. Trimming goes by
 * modification time, which a find renews, so the file system itself holds the order of use.
 */
#include "Orvantis/Media/AppIconDiskCache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <vector>

#include "Base/Base64.hpp"
#include "Base/Bytes.hpp"
#include "Base/Crypto.hpp"
#include "Platform/AtomicFile.hpp"

namespace orvanta {
namespace {

constexpr std::string_view iconCacheMagic = "orvanta icon cache 1\n";
constexpr std::string_view iconCacheSuffix = ".icon";
constexpr std::string_view iconCacheTemporaryPrefix = ".writing-";
// In bytes after decoding: 24000 bytes make 32000 Base64 characters, which stays under
// maximumIconText.
constexpr std::size_t iconCacheDecodedLimit = 24000;

std::string digestHex(std::string_view text) {
    const auto digest =
        base::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return base::hexEncode(digest);
}

std::string keyText(const AppIconDiskCache::Key& key) {
    // The path last, so that no path can be made to look like another key.
    return std::to_string(key.size) + "\n" + std::to_string(key.modifiedNanoseconds) + "\n" + key.path;
}

// Five lines: the magic, the key's digest, the kind, the icon text and a checksum over all before
// it. For `none` the text line is present but empty, so the parser reads the same lines for both
// kinds; such a file is 21 + 65 + 6 + 65 = 157 bytes.
std::string fileContents(const AppIconDiskCache::Key& key, const AppIconDiskCache::Entry& entry) {
    std::string body(iconCacheMagic);
    body += digestHex(keyText(key)) + "\n";
    body += entry.icon ? "icon\n" + *entry.icon + "\n" : std::string("none\n\n");
    return body + digestHex(body) + "\n";
}

// The entry a file holds, when every part of it checks out.
std::optional<AppIconDiskCache::Entry> parsedContents(std::string_view contents, std::string_view keyDigest) {
    if (!contents.starts_with(iconCacheMagic)) return std::nullopt;
    // The checksum line: 64 hex digits and a line feed at the very end.
    if (contents.size() < iconCacheMagic.size() + 65 || contents.back() != '\n') return std::nullopt;
    const auto body = contents.substr(0, contents.size() - 65);
    const auto checksum = contents.substr(contents.size() - 65, 64);
    if (digestHex(body) != checksum) return std::nullopt;
    auto rest = body.substr(iconCacheMagic.size());
    auto line = [&rest]() -> std::optional<std::string_view> {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const auto text = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return text;
    };
    const auto digest = line();
    const auto kind = line();
    const auto text = line();
    // The file name carries only part of the key's digest, so the full digest is compared here.
    // Anything left over after the three lines makes the file a miss too.
    if (!digest || *digest != keyDigest || !kind || !text || !rest.empty()) return std::nullopt;
    if (*kind == "none" && text->empty()) return AppIconDiskCache::Entry{};
    if (*kind != "icon" || text->empty() || text->size() > AppIconDiskCache::maximumIconText)
        return std::nullopt;
    const auto decoded = base::base64Decode(*text);
    if (!decoded || decoded->empty() || decoded->size() > iconCacheDecodedLimit) return std::nullopt;
    return AppIconDiskCache::Entry{std::string(*text)};
}

// A new file of exactly 0600 holding `contents`; false when any of it could not be written.
bool writePrivateIconFile(const std::filesystem::path& file, std::string_view contents) {
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    // The umask can take bits away from the mode given to open; this sets them exactly.
    bool written = ::fchmod(descriptor, 0600) == 0;
    while (written && !contents.empty()) {
        const auto count = ::write(descriptor, contents.data(), contents.size());
        if (count < 0 && errno == EINTR) continue;
        // A write may take only part of the data, and the loop goes on with the rest; a count of
        // zero ends it as a failure instead of spinning.
        written = count > 0;
        if (written) contents.remove_prefix(static_cast<std::size_t>(count));
    }
    // The close stands first in the condition so that the descriptor is released after a failed
    // write as well.
    return ::close(descriptor) == 0 && written;
}

}  // namespace

AppIconDiskCache::AppIconDiskCache(std::filesystem::path folder, std::uintmax_t maximumBytes)
    : folder_(std::move(folder)), maximumBytes_(maximumBytes) {}

std::optional<AppIconDiskCache::Key> AppIconDiskCache::keyOf(const std::filesystem::path& iconFile) {
    struct stat status {};
    if (::stat(iconFile.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // Normalising is purely textual, so /a/../b.png and /b.png share a key, while a symbolic link
    // keeps its own path with its target's size and time. A time of 2 s and 5 ns becomes
    // 2000000005.
    return Key{iconFile.lexically_normal().string(), static_cast<std::uintmax_t>(status.st_size),
               std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::filesystem::path AppIconDiskCache::fileFor(const Key& key) const {
    return folder_ / (digestHex(keyText(key)).substr(0, 40) + std::string(iconCacheSuffix));
}

std::optional<AppIconDiskCache::Entry> AppIconDiskCache::find(const Key& key) const {
    const auto file = fileFor(key);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    // Checked before reading, so an oversized file is turned away without loading it. The longest
    // icon text gives a file of 32768 + 157 = 32925 bytes, within the 33280 allowed.
    if (error || size > maximumIconText + 512) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (!stream.good() && !stream.eof()) return std::nullopt;
    auto entry = parsedContents(contents, digestHex(keyText(key)));
    // A hit counts as a use, so that trimming takes the icons not asked for longest.
    if (entry) std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now(), error);
    // A failure to renew the time is ignored: the entry is still a hit, it just keeps its older
    // place in the trimming order.
    return entry;
}

bool AppIconDiskCache::store(const Key& key, const Entry& entry) const {
    if (entry.icon && (entry.icon->empty() || entry.icon->size() > maximumIconText)) return false;
    // Private like everything else the program writes, whatever the umask: the icons tell which
    // apps the user has.
    if (!platform::createPrivateDirectory(folder_)) return false;
    const auto contents = fileContents(key, entry);
    if (contents.size() > maximumBytes_) return false;
    const auto target = fileFor(key);
    // In the same folder as the target, so the rename stays within one file system and replaces an
    // older entry in a single step.
    const auto temporary =
        folder_ / (std::string(iconCacheTemporaryPrefix) + base::hexEncode(base::randomBytes(8)));
    bool written = writePrivateIconFile(temporary, contents);
    std::error_code error;
    if (written) {
        std::filesystem::rename(temporary, target, error);
        written = !error;
    }
    if (!written) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    trim();
    return true;
}

void AppIconDiskCache::trim() const {
    struct Found {
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
    };
    std::vector<Found> files;
    std::uintmax_t total = 0;
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code entryError;
        const auto modified = it->last_write_time(entryError);
        if (entryError || !it->is_regular_file(entryError)) continue;
        // A write that a crash left behind.
        if (name.starts_with(iconCacheTemporaryPrefix)) {
            // A younger one may belong to a store still in progress.
            if (now - modified > std::chrono::minutes(10)) std::filesystem::remove(it->path(), entryError);
            continue;
        }
        if (!name.ends_with(iconCacheSuffix)) continue;
        const auto size = it->file_size(entryError);
        if (entryError) continue;
        files.push_back({it->path(), size, modified});
        total += size;
    }
    if (total <= maximumBytes_) return;
    std::ranges::sort(files, {}, &Found::modified);
    // With a bound of 100 and three files of 40 the total is 120, and removing the oldest alone
    // brings it to 80.
    for (const auto& file : files) {
        if (total <= maximumBytes_) break;
        // Another worker may have removed it already.
        std::filesystem::remove(file.path, error);
        // The size comes off even when another worker took the file first, since its bytes are
        // gone either way.
        total -= file.size;
    }
}

}  // namespace orvanta
