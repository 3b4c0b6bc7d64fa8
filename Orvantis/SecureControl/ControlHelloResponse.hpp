#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Json.hpp"

namespace orvanta {

// The Mac's signed answer to a hello.
struct ControlHelloResponse {
    static constexpr std::string_view domainWord = "quillon_hello_response";

    bool ok = false;
    std::optional<std::string> errorCode;
    int protocolVersion = 2;
    std::string macDeviceID;
    std::string macDisplayName;
    std::string nonce;
    std::int64_t serverTimeMilliseconds = 0;
    std::optional<int> pointerProtocolVersion;
    std::string signature;

    bool operator==(const ControlHelloResponse&) const = default;

    // Nine fields joined by "|"; a rejection ends with an empty field.
    std::string signingText() const;

    base::Json toJson() const;
    static base::JsonResult<ControlHelloResponse> fromJson(const base::Json& json);
};

}  // namespace orvanta
