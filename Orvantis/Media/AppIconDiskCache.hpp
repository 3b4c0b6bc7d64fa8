#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvanta {

// Encoded icons kept in the user's cache folder between runs, one small file per icon file
// version, so that a fresh start does not pay for the encoding ladder again. Any thread: every
// call works on the files alone (a file is written aside and renamed into place).
//
// Nothing read back is trusted: a file that is damaged, foreign, written for another key or that
// holds anything but a bounded Base64 icon is a miss, and the next store replaces it. A folder
// that is missing, unwritable or full only costs the cache, never the answer.
class AppIconDiskCache {
public:
    // The icon file's identity: an edited or replaced file gets a new key.
    struct Key {
        std::string path;
        std::uintmax_t size = 0;
        std::int64_t modifiedNanoseconds = 0;

        auto operator<=>(const Key&) const = default;
    };

    // What a lookup finds: an icon text, or the remembered fact that no rung of the ladder fit.
    struct Entry {
        std::optional<std::string> icon;
    };

    static constexpr std::uintmax_t defaultMaximumBytes = 8u << 20;
    // Base64 of the largest icon the ladder accepts, with room to spare.
    static constexpr std::size_t maximumIconText = 32768;

    explicit AppIconDiskCache(std::filesystem::path folder,
                              std::uintmax_t maximumBytes = defaultMaximumBytes);

    // The icon file's key, read from the file system; none when it is not a readable file.
    static std::optional<Key> keyOf(const std::filesystem::path& iconFile);

    std::optional<Entry> find(const Key& key) const;
    // Returns whether the entry reached the disk. Afterwards the folder's icon files are trimmed,
    // oldest first, to the byte bound.
    bool store(const Key& key, const Entry& entry) const;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path fileFor(const Key& key) const;

private:
    void trim() const;

    std::filesystem::path folder_;
    std::uintmax_t maximumBytes_;
};

}  // namespace orvanta
