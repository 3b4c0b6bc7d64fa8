#pragma once

#include <compare>

namespace orvanta {

// A moment as the stored pairing document writes it: seconds since 2001-01-01 00:00:00 UTC.
// Keeping that epoch in memory as well means a date read back from the document is bit for bit
// the one that was written.
struct PairingDate {
    static constexpr double referenceDateOffsetFrom1970 = 978307200.0;

    double secondsSinceReferenceDate = 0;

    static PairingDate fromSecondsSince1970(double seconds) {
        return PairingDate{seconds - referenceDateOffsetFrom1970};
    }
    double secondsSince1970() const { return secondsSinceReferenceDate + referenceDateOffsetFrom1970; }
    PairingDate adding(double seconds) const { return PairingDate{secondsSinceReferenceDate + seconds}; }

    auto operator<=>(const PairingDate&) const = default;
};

}  // namespace orvanta
