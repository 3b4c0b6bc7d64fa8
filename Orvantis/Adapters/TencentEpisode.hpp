#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// One episode of one show: the show's id and the episode's video id. Ids taken from outside
// data always come through `validated`.
struct TencentEpisodeID {
    std::string cid{};
    std::string vid{};

    // A show id of exactly 15 and a video id of exactly 11 ASCII letters or digits; none otherwise.
    static std::optional<TencentEpisodeID> validated(std::string_view cid, std::string_view vid);

    bool operator==(const TencentEpisodeID&) const = default;
};

// One entry of a show's episode list.
struct TencentEpisode {
    TencentEpisodeID id{};
    std::int64_t number = 0;  // 1 to 10000
    std::string title{};      // 1 to 256 characters

    bool operator==(const TencentEpisode&) const = default;
};

}  // namespace orvanta
