#pragma once

#include <boost/asio/ssl/context.hpp>

#include <expected>
#include <memory>
#include <vector>

#include "Platform/SecureTransport.hpp"

namespace platform {

// The TLS side of one listener build: TLS 1.2 only, the single suite PSK-AES128-GCM-SHA256, no
// certificate, no session resumption, and an identity table that never changes afterwards.
class PskTlsContext {
public:
    static std::expected<std::shared_ptr<PskTlsContext>, TransportError> make(
        const std::vector<TlsPskIdentity>& identities);

    ~PskTlsContext();
    PskTlsContext(const PskTlsContext&) = delete;
    PskTlsContext& operator=(const PskTlsContext&) = delete;

    boost::asio::ssl::context& context() { return context_; }
    std::size_t identityCount() const { return identities_.size(); }

private:
    explicit PskTlsContext(std::vector<TlsPskIdentity> identities);
    const TlsPskIdentity* find(std::string_view identity) const;

    static unsigned int serverCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                       unsigned int maximumLength);

    boost::asio::ssl::context context_;
    std::vector<TlsPskIdentity> identities_;
};

}  // namespace platform
