#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Platform/DesktopApplications.hpp"

namespace orvanta {

// Encoded app icons, least recently used first out, so that each icon is encoded once per
// installed version. Main loop only.
class MediaAppIconCache {
public:
    struct Key {
        std::string path;
        std::string version;  // short version ":" build version
        std::optional<double> modified;

        auto operator<=>(const Key&) const = default;
    };

    static constexpr std::size_t defaultMaximumCount = 32;
    static constexpr std::size_t defaultMaximumBytes = 1048576;

    explicit MediaAppIconCache(std::size_t maximumCount = defaultMaximumCount,
                               std::size_t maximumBytes = defaultMaximumBytes)
        : maximumCount_(maximumCount), maximumBytes_(maximumBytes) {}

    // The application entry's path, version and file time.
    static Key makeKey(const std::filesystem::path& bundle,
                       const platform::DesktopApplications& applications);

    // Whether an icon is cached for the key, without counting as a use.
    bool contains(const Key& key) const { return entries_.contains(key); }
    // A hit counts as a use.
    std::optional<std::string> value(const Key& key);
    // Replaces every icon of the same path; a text over the byte budget is not kept.
    void store(std::string text, const Key& key);

    std::size_t count() const { return entries_.size(); }
    std::size_t byteCount() const { return byteCount_; }

private:
    struct Entry {
        std::string value;
        std::size_t cost = 0;
        std::uint64_t access = 0;
    };

    std::map<Key, Entry> entries_;
    std::uint64_t access_ = 0;
    std::size_t maximumCount_;
    std::size_t maximumBytes_;
    std::size_t byteCount_ = 0;
};

}  // namespace orvanta
