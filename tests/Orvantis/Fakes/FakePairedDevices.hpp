/*
 * Answers paired-device lookups from a set the test fills; IDs match exactly, and the set starts
 * out empty.
 */
#pragma once

#include <set>
#include <string>

#include "Orvantis/Pairing/PairedDeviceLookup.hpp"

namespace orvanta::fakes {

class FakePairedDevices final : public PairedDeviceLookup {
public:
    bool hasPairedDevice(std::string_view deviceID) const override {
        return paired.contains(std::string(deviceID));
    }

    std::set<std::string> paired;
};

}  // namespace orvanta::fakes
