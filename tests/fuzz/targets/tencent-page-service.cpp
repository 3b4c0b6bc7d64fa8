// A reply of the video service's page endpoint as the catalog receives it (at most the reply
// limit), for a fixed show, and the same bytes as a further page's context.

#include <cstdint>
#include <string_view>

#include "Orvantis/Adapters/TencentPageService.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > orvanta::tencentPageReplyLimit) return 0;
    const orvanta::TencentPageServiceOrigins origins{"https://pages.example.test",
                                                     "https://web.example.test"};
    constexpr std::string_view cid = "mzc00200abcdefg";
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)orvanta::parseTencentEpisodePage(origins, body, cid);
    if (orvanta::isValidTencentPageContext(origins, body, cid)) {
        (void)orvanta::makeTencentPageRequest(origins, cid, "v0000000004", std::string(body));
    }
    return 0;
}
