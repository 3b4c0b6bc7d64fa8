#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Base/Json.hpp"

namespace orvanta {

// The phone's first message on an authenticated socket.
struct ControlHello {
    static constexpr std::string_view domainWord = "quillon_hello";
    static constexpr std::string_view commandProofDomainWord = "quillon_cmdproof";

    int protocolVersion = 0;
    std::string deviceID;
    std::string targetDeviceID;
    std::string deviceName;
    std::string nonce;
    std::int64_t timestampMilliseconds = 0;
    std::string signature;
    std::optional<std::string> commandProof;

    bool operator==(const ControlHello&) const = default;

    // The fields the hello signature covers, joined by "|".
    std::string signingText() const;
    // What the command proof covers: its own domain word before the whole signing text.
    std::string commandProofText() const;

    base::Json toJson() const;
    static base::JsonResult<ControlHello> fromJson(const base::Json& json);
};

}  // namespace orvanta
