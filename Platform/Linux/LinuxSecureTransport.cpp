#include "Platform/Linux/LinuxSecureTransport.hpp"

#include "Base/Log.hpp"
#include "Platform/Linux/LinuxTransportListener.hpp"
#include "Platform/Linux/LinuxTransportRuntime.hpp"
#include "Platform/Linux/PskTlsContext.hpp"

namespace platform {

LinuxSecureTransport::LinuxSecureTransport(boost::asio::ip::address bindAddress,
                                           boost::asio::io_context* connectionHome)
    : bindAddress_(bindAddress), runtime_(std::make_shared<LinuxTransportRuntime>(connectionHome)) {
    thread_ = std::thread([runtime = runtime_] {
        for (;;) {
            try {
                runtime->context().run();
                return;
            } catch (const std::exception& error) {
                base::Logger("org.velmark.orvanta", "SecureTransport")
                    .error("transport handler failed: {}", base::pub(error.what()));
            }
        }
    });
}

LinuxSecureTransport::~LinuxSecureTransport() {
    runtime_->shutdown();
    if (thread_.joinable()) thread_.join();
}

std::expected<std::shared_ptr<TransportListener>, TransportError> LinuxSecureTransport::makeListener(
    const ListenerParameters& parameters) {
    auto tls = PskTlsContext::make(parameters.identities);
    if (!tls) return std::unexpected(tls.error());
    auto listener =
        std::make_shared<LinuxTransportListener>(runtime_, parameters, std::move(*tls), bindAddress_);
    runtime_->track(listener);
    return listener;
}

}  // namespace platform
