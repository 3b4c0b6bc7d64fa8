#pragma once

#include <optional>
#include <string>

namespace orvanta {

// What applying one credential transaction did, as the reply to the phone reports it.
struct PairingCredentialTransactionOutcome {
    bool ok = false;
    std::optional<std::string> errorCode;  // absent when ok
    bool finalized = false;                // a finalize succeeded or had already taken effect
    bool aborted = false;                  // an abort was accepted, with or without a candidate

    bool operator==(const PairingCredentialTransactionOutcome&) const = default;
};

}  // namespace orvanta
