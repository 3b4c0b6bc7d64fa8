/*
 * Keeps encoded icon texts within a count and a byte budget, using a counter raised on each hit
 * and store to tell which was used longest ago. Storing first removes the entries of the same
 * path, then evicts until the new text fits; byteCount_ stays the sum of the costs held.
 */
#include "Orvantis/Media/MediaAppIconCache.hpp"

#include <algorithm>

namespace orvanta {

MediaAppIconCache::Key MediaAppIconCache::makeKey(const std::filesystem::path& bundle,
                                                  const platform::DesktopApplications& applications) {
    // Without bundle information the version stays ":", the same text as when both versions are
    // absent.
    Key key{bundle.lexically_normal().string(), ":", applications.bundleModified(bundle)};
    if (const auto info = applications.bundleInfo(bundle)) {
        key.version = info->shortVersion.value_or("") + ":" + info->buildVersion.value_or("");
    }
    return key;
}

std::optional<std::string> MediaAppIconCache::value(const Key& key) {
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    found->second.access = ++access_;
    return found->second.value;
}

void MediaAppIconCache::store(std::string text, const Key& key) {
    // An updated application leaves no stale icon behind.
    std::erase_if(entries_, [&](const auto& entry) {
        if (entry.first.path != key.path) return false;
        byteCount_ -= entry.second.cost;
        return true;
    });
    const std::size_t cost = text.size();
    // Checked after the removal above, so an oversized text still clears the path's old icon.
    if (cost > maximumBytes_) return;
    while (!entries_.empty() && (entries_.size() > maximumCount_ - 1 || byteCount_ + cost > maximumBytes_)) {
        const auto oldest = std::ranges::min_element(
            entries_, [](const auto& a, const auto& b) { return a.second.access < b.second.access; });
        byteCount_ -= oldest->second.cost;
        entries_.erase(oldest);
    }
    entries_[key] = Entry{std::move(text), cost, ++access_};
    byteCount_ += cost;
}

}  // namespace orvanta
