#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Base/Bytes.hpp"

namespace orvanta {

// The PNG of the QR code for `payload`, at the highest error correction, exactly `edgeLength`
// pixels square. None when the payload does not fit one QR code or anything else fails. Keeps no
// state, so it may run on any thread.
std::optional<base::Bytes> renderPairingQRCodePNG(std::span<const std::uint8_t> payload, double edgeLength);

}  // namespace orvanta
