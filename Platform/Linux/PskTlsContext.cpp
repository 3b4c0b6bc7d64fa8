/*
 * Builds a TLS server context that speaks only TLS 1.2 with a single pre-shared-key suite, and
 * supplies the keys for it from its own table. make() filters the identities, configures the
 * context and stores a plain pointer to the object in it; during a handshake OpenSSL calls
 * serverCallback, which takes that pointer back and looks up the client's identity. The pointer
 * does not keep the object alive, so the object must outlast every handshake made with its
 * context.
 */
#include "Platform/Linux/PskTlsContext.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// Reports the oldest error queued on this thread and clears the rest, so leftovers are not
// mistaken for the result of a later call.
TransportError tlsSetupError(const char* what) {
    const auto code = ERR_get_error();
    ERR_clear_error();
    return {TransportError::Domain::tls, static_cast<int>(ERR_GET_REASON(code)), what};
}

// asio keeps its own data in the context's application slot, so the table gets a slot of its own.
int identityTableSlot() {
    // Reserved once per process and shared by all contexts. A failed reservation is negative,
    // which make() checks.
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

}  // namespace

PskTlsContext::PskTlsContext(std::vector<TlsPskIdentity> identities)
    : context_(boost::asio::ssl::context::tls_server), identities_(std::move(identities)) {}

// Wipes the keys in this table before their memory is freed; the caller's own list is untouched.
PskTlsContext::~PskTlsContext() {
    for (auto& entry : identities_) OPENSSL_cleanse(entry.key.data(), entry.key.size());
}

std::expected<std::shared_ptr<PskTlsContext>, TransportError> PskTlsContext::make(
    const std::vector<TlsPskIdentity>& identities) {
    // Entries without an identity or a key could never authenticate anyone; the first entry
    // for an identity wins, as the table is ordered.
    std::vector<TlsPskIdentity> usable;
    for (const auto& entry : identities) {
        if (entry.identity.empty() || entry.key.empty()) continue;
        const bool seen = std::ranges::any_of(
            usable, [&](const TlsPskIdentity& kept) { return kept.identity == entry.identity; });
        if (!seen) usable.push_back(entry);
    }
    std::shared_ptr<PskTlsContext> made(new PskTlsContext(std::move(usable)));

    SSL_CTX* native = made->context_.native_handle();
    // The cipher list below does not govern TLS 1.3, so the upper bound is needed to leave just
    // the one suite.
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION) != 1) {
        return std::unexpected(tlsSetupError("cannot pin TLS 1.2"));
    }
    if (SSL_CTX_set_cipher_list(native, "PSK-AES128-GCM-SHA256") != 1) {
        return std::unexpected(tlsSetupError("cipher suite unavailable"));
    }
    // With tickets and the session cache both off, no session is resumed and each connection has
    // to prove its key through the callback.
    SSL_CTX_set_options(native, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    // No client certificate is requested; the shared key is what authenticates the peer.
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
    if (identityTableSlot() < 0 || SSL_CTX_set_ex_data(native, identityTableSlot(), made.get()) != 1) {
        return std::unexpected(tlsSetupError("cannot attach the identity table"));
    }
    SSL_CTX_set_psk_server_callback(native, &PskTlsContext::serverCallback);
    return made;
}

const TlsPskIdentity* PskTlsContext::find(std::string_view identity) const {
    const auto found = std::ranges::find_if(
        identities_, [&](const TlsPskIdentity& entry) { return entry.identity == identity; });
    return found == identities_.end() ? nullptr : &*found;
}

unsigned int PskTlsContext::serverCallback(SSL* ssl, const char* identity, unsigned char* psk,
                                           unsigned int maximumLength) {
    if (identity == nullptr) return 0;
    const auto* self =
        static_cast<const PskTlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), identityTableSlot()));
    if (self == nullptr) return 0;
    const auto* entry = self->find(identity);
    // Returning 0 makes OpenSSL refuse the handshake with an unknown-identity alert.
    if (entry == nullptr || entry->key.size() > maximumLength) return 0;
    // The buffer belongs to OpenSSL and the return value tells how much of it is key, so a 32-byte
    // key returns 32. A key too long for it was refused above, not shortened.
    std::memcpy(psk, entry->key.data(), entry->key.size());
    return static_cast<unsigned int>(entry->key.size());
}

}  // namespace platform
