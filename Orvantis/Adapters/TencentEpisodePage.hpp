#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orvantis/Adapters/TencentEpisode.hpp"

namespace orvanta {

// A show's episode list as the page service gives it: the first page's episodes (with those of
// further pages merged in) and the further pages ("tabs") that list more of them.
struct TencentEpisodePage {
    struct Tab {
        int begin = 0;  // 1 <= begin <= end <= 10000
        int end = 0;
        std::string context{};  // the opaque text that asks for this page

        bool operator==(const Tab&) const = default;
    };

    std::vector<TencentEpisode> episodes{};
    std::vector<Tab> tabs{};

    bool operator==(const TencentEpisodePage&) const = default;
};

// The one episode a number names on a list: none when no episode has it, when it stands under
// several ids, or when its id also stands under another number.
std::optional<TencentEpisode> uniqueTencentEpisode(std::int64_t number,
                                                   const std::vector<TencentEpisode>& episodes);

}  // namespace orvanta
