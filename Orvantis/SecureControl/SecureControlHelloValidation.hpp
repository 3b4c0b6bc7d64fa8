#pragma once

#include <optional>
#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/SecureControl/ControlHello.hpp"

namespace orvanta {

// The verdict on one hello. The signing key is kept even when a later check failed, because a
// rejection under a verified key is still answered, signed with that key.
struct SecureControlHelloValidation {
    std::optional<ControlHello> hello;
    std::optional<std::string> errorCode;
    std::optional<base::Bytes> signingPSK;

    bool isAccepted() const { return hello.has_value() && !errorCode.has_value(); }
};

}  // namespace orvanta
