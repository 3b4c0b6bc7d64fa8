#pragma once

#include <string_view>

namespace orvanta {

// Whether a phone is (still) paired, its identifier compared in canonical form.
class PairedDeviceLookup {
public:
    virtual ~PairedDeviceLookup() = default;
    virtual bool hasPairedDevice(std::string_view deviceID) const = 0;
};

}  // namespace orvanta
