#pragma once

#include <boost/asio/thread_pool.hpp>

#include "Base/MainLoop.hpp"
#include "Orvantis/Pairing/PairingQRCodeRendering.hpp"

namespace orvanta {

// Draws the 300-pixel PNG on a worker thread of its own and hands the result back to the main loop,
// so encoding never stalls the loop. Destruction waits for a drawing under way.
class BackgroundPairingQRCodeRenderer final : public PairingQRCodeRendering {
public:
    static constexpr double edgeLength = 300;

    explicit BackgroundPairingQRCodeRenderer(base::MainLoop& loop);
    ~BackgroundPairingQRCodeRenderer() override;

    void render(base::Bytes payload, Completion completion) override;

private:
    base::MainLoop& loop_;
    boost::asio::thread_pool worker_{1};
};

}  // namespace orvanta
