/*
 * Answers signature checks with a flag the test sets and logs the arguments of each check, refused
 * ones included, so a test can see whether a bound signature was demanded.
 */
#pragma once

#include <string>
#include <vector>

#include "Orvantis/Pairing/CommandSignatureVerifying.hpp"

namespace orvanta::fakes {

// Accepts every command unless told otherwise; records what it was asked.
class FakeCommandSignatureVerifier final : public CommandSignatureVerifying {
public:
    struct Call {
        std::string action;
        std::string deviceID;
        bool requiresBoundSignature;
    };

    bool verifyCommandSignature(const CommandMessage& command, std::string_view connectionDeviceID,
                                bool requiresBoundSignature) override {
        // The view is copied, as it may not outlive the call.
        calls.push_back({command.action, std::string(connectionDeviceID), requiresBoundSignature});
        return accept;
    }

    bool accept = true;
    std::vector<Call> calls;
};

}  // namespace orvanta::fakes
