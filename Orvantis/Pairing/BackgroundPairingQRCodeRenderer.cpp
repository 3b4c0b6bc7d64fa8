/*
 * Each drawing takes two posts: one to the single worker thread, which encodes the payload, and
 * one back to the loop, where the completion runs.
 */
#include "Orvantis/Pairing/BackgroundPairingQRCodeRenderer.hpp"

#include <boost/asio/post.hpp>

#include "Orvantis/Pairing/PairingQRCodeImage.hpp"

namespace orvanta {

BackgroundPairingQRCodeRenderer::BackgroundPairingQRCodeRenderer(base::MainLoop& loop) : loop_(loop) {}

BackgroundPairingQRCodeRenderer::~BackgroundPairingQRCodeRenderer() {
    // Joining also lets queued drawings finish; the pool's own destructor would stop it first and
    // drop them.
    worker_.join();
}

void BackgroundPairingQRCodeRenderer::render(base::Bytes payload, Completion completion) {
    // Captures the executor rather than this, so the completion's post never touches the renderer.
    boost::asio::post(worker_, [executor = loop_.executor(), payload = std::move(payload),
                                completion = std::move(completion)]() mutable {
        auto png = renderPairingQRCodePNG(payload, edgeLength);
        boost::asio::post(executor, [completion = std::move(completion), png = std::move(png)]() mutable {
            completion(std::move(png));
        });
    });
}

}  // namespace orvanta
