#pragma once

#include <functional>
#include <optional>

#include "Base/Bytes.hpp"

namespace orvanta {

// Turns payload bytes into the QR image. The work may happen anywhere; the completion is called
// on the main loop, at most once.
class PairingQRCodeRendering {
public:
    using Completion = std::function<void(std::optional<base::Bytes> png)>;

    virtual ~PairingQRCodeRendering() = default;
    virtual void render(base::Bytes payload, Completion completion) = 0;
};

}  // namespace orvanta
