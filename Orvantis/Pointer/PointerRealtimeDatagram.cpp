/*
 * Opens and seals the encrypted datagrams and derives their keys. Opening runs from cheap to
 * costly: the clear header is parsed and matched against the expected session and kind, a nonce is
 * built from the prefix and packet number, and then the cipher checks the tag before any plaintext
 * is returned. A cadence probe's plaintext goes on to parseCadenceProbePayload. Sealing builds the
 * same layout and nonce, so the two must change together. The state kept between calls is a cipher
 * context per thread.
 */
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "Orvantis/Pointer/PointerFeatureSwitch.hpp"

namespace orvanta {

namespace {

using DatagramError = PointerRealtimeDatagramError;

std::unexpected<DatagramError> fail(DatagramError::Kind kind, std::uint16_t value = 0) {
    return std::unexpected(DatagramError{kind, value});
}

// Does no bounds check, so callers test the length first. The width is at most 8 bytes, as more
// would shift the leading ones out of the result.
std::uint64_t readBig(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < width; ++index) value = (value << 8) | bytes[offset + index];
    return value;
}

// Writes the highest of the chosen bytes first: 0x52505531 with width 4 gives 52 50 55 31 in hex.
// Bits above the width are dropped.
void writeBig(std::uint8_t* out, std::uint64_t value, std::size_t width) {
    for (std::size_t index = 0; index < width; ++index)
        out[index] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - index)));
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One cipher context per thread, reused: fetching the algorithm and allocating a context per
// datagram would cost more than the cipher itself.
struct ChaChaPoly {
    // Either member may be null if OpenSSL cannot supply it, which openRealtimeDatagram tests
    // before use. The cipher is a raw owned pointer, hence the destructor.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context{EVP_CIPHER_CTX_new()};
    ~ChaChaPoly() { EVP_CIPHER_free(cipher); }

    static ChaChaPoly& forThisThread() {
        // A context holds the progress of one operation, so threads cannot share it. With one per
        // thread no lock is needed, and setting cipher, key and nonce again at the start of each
        // operation replaces what the last one left.
        thread_local ChaChaPoly instance;
        return instance;
    }
};

}  // namespace

RealtimeResult<RealtimeDatagramHeader> parseRealtimeDatagramHeader(std::span<const std::uint8_t> datagram) {
    // This test covers the fixed offsets read below, which end at byte 24. The values are read
    // first and judged afterwards, in an order that fixes which error a datagram with several
    // faults reports.
    if (datagram.size() < realtimeHeaderSize) return fail(DatagramError::Kind::invalidLength);
    const auto magic = readBig(datagram, 0, 4);
    const auto version = datagram[4];
    const auto kind = datagram[5];
    const auto flags = static_cast<std::uint16_t>(readBig(datagram, 6, 2));
    const auto sessionID = readBig(datagram, 8, 8);
    const auto packetNumber = readBig(datagram, 16, 8);
    if (magic != realtimeDatagramMagic) return fail(DatagramError::Kind::invalidMagic);
    if (version != 1) return fail(DatagramError::Kind::unsupportedVersion, version);
    // Limits the byte to the two enumerators, which makes the cast in the return statement yield a
    // named kind.
    if (kind != 1 && kind != 2) return fail(DatagramError::Kind::invalidKind, kind);
    if (flags != 0) return fail(DatagramError::Kind::invalidFlags, flags);
    if (sessionID == 0) return fail(DatagramError::Kind::invalidSession);
    // Zero is reserved: the replay guard starts at 0 and admits only larger numbers, so the first
    // usable packet number is 1.
    if (packetNumber == 0) return fail(DatagramError::Kind::invalidNonce);
    return RealtimeDatagramHeader{sessionID, packetNumber, static_cast<RealtimeDatagramKind>(kind)};
}

// Fills the 12 bytes with the 4-byte prefix followed by the 8-byte packet number. Prefix 1 and
// packet 2 give 00 00 00 01, then seven zero bytes and 02. Under one key a nonce must not be used
// for two messages, so the sender must not repeat a packet number with the same prefix.
RealtimeResult<RealtimeNonce> makeRealtimeNonce(std::uint32_t noncePrefix, std::uint64_t packetNumber) {
    if (packetNumber == 0) return fail(DatagramError::Kind::invalidNonce);
    RealtimeNonce nonce{};
    writeBig(nonce.data(), noncePrefix, 4);
    writeBig(nonce.data() + 4, packetNumber, 8);
    return nonce;
}

RealtimeResult<RealtimeKey> deriveRealtimeKey(std::span<const std::uint8_t> keyMaterial,
                                              std::uint64_t sessionID, std::string_view info) {
    // A wrong key length, a zero session and a failure inside OpenSSL are all reported as
    // invalidKey.
    if (keyMaterial.size() != 32 || sessionID == 0) return fail(DatagramError::Kind::invalidKey);
    std::array<std::uint8_t, 8> salt{};
    writeBig(salt.data(), sessionID, 8);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the algorithm, so the fetched one can be released
    // here, on the failure path too; freeing null does nothing.
    EVP_KDF_free(kdf);
    if (!context) return fail(DatagramError::Kind::invalidKey);
    // A writable array, because the parameter constructor takes a non-const pointer. The length 0
    // passed with it tells OpenSSL to measure the string.
    char digest[] = "SHA256";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(keyMaterial.data()),
                                          keyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    RealtimeKey key{};
    // The parameters point at the caller's key material, the salt and the label without copying
    // them, so these must outlive this call.
    const bool derived = EVP_KDF_derive(context, key.data(), key.size(), parameters) == 1;
    EVP_KDF_CTX_free(context);
    if (!derived) return fail(DatagramError::Kind::invalidKey);
    return key;
}

RealtimeResult<OpenedRealtimeDatagram> openRealtimeDatagram(std::span<const std::uint8_t> datagram,
                                                            std::uint64_t expectedSessionID,
                                                            RealtimeDatagramKind expectedKind,
                                                            std::uint32_t noncePrefix,
                                                            const RealtimeKey& key) {
    auto header = parseRealtimeDatagramHeader(datagram);
    if (!header) return std::unexpected(header.error());
    // These comparisons spare the cipher work for a datagram meant for another session or channel.
    // The header is not yet authenticated at this point; that happens with the tag below.
    if (header->sessionID != expectedSessionID) return fail(DatagramError::Kind::invalidSession);
    if (header->kind != expectedKind) return fail(DatagramError::Kind::invalidKind, datagram[5]);
    // The header parser asked for 24 bytes only. Requiring 40 here keeps the ciphertext length
    // below from wrapping: a 92-byte motion datagram leaves 92 - 24 - 16 = 52 bytes.
    if (datagram.size() < realtimeHeaderSize + realtimeTagSize)
        return fail(DatagramError::Kind::invalidLength);
    auto nonce = makeRealtimeNonce(noncePrefix, header->packetNumber);
    if (!nonce) return std::unexpected(nonce.error());

    const auto aad = datagram.first(realtimeHeaderSize);
    const auto ciphertext =
        datagram.subspan(realtimeHeaderSize, datagram.size() - realtimeHeaderSize - realtimeTagSize);
    const auto tag = datagram.last(realtimeTagSize);
    auto& chacha = ChaChaPoly::forThisThread();
    EVP_CIPHER_CTX* context = chacha.context.get();
    base::Bytes plaintext(ciphertext.size());
    int written = 0;
    int finalWritten = 0;
    // The order matters: key and nonce, expected tag, header as authenticated data (null output),
    // ciphertext, and the final call, which succeeds only if the tag matches. The chain stops at
    // the first failure.
    const bool opened =
        chacha.cipher && context &&
        EVP_DecryptInit_ex2(context, chacha.cipher, key.data(), nonce->data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) == 1 &&
        EVP_DecryptUpdate(context, nullptr, &written, aad.data(), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(context, plaintext.data(), &written, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) == 1 &&
        EVP_DecryptFinal_ex(context, plaintext.data() + written, &finalWritten) == 1;
    // Decrypted bytes already sit in the buffer when the tag fails, so they are dropped here and
    // must not be used earlier.
    if (!opened) return fail(DatagramError::Kind::authenticationFailed);
    return OpenedRealtimeDatagram{header->sessionID, header->packetNumber, header->kind,
                                  std::move(plaintext)};
}

// The caller supplies a nonzero session and packet number, since the opener refuses zero for
// either.
base::Bytes sealRealtimeDatagram(const RealtimeDatagramHeader& header, std::span<const std::uint8_t> body,
                                 std::uint32_t noncePrefix, const RealtimeKey& key) {
    base::Bytes datagram(realtimeHeaderSize + body.size() + realtimeTagSize);
    writeBig(datagram.data(), realtimeDatagramMagic, 4);
    datagram[4] = 1;
    datagram[5] = static_cast<std::uint8_t>(header.kind);
    // Bytes 6 and 7, the flags, are skipped and keep the buffer's initial zeros. The header must
    // be complete before it is fed to the cipher as authenticated data.
    writeBig(datagram.data() + 8, header.sessionID, 8);
    writeBig(datagram.data() + 16, header.packetNumber, 8);
    RealtimeNonce nonce{};
    writeBig(nonce.data(), noncePrefix, 4);
    writeBig(nonce.data() + 4, header.packetNumber, 8);
    auto& chacha = ChaChaPoly::forThisThread();
    EVP_CIPHER_CTX* context = chacha.context.get();
    int written = 0;
    EVP_EncryptInit_ex2(context, chacha.cipher, key.data(), nonce.data(), nullptr);
    EVP_EncryptUpdate(context, nullptr, &written, datagram.data(), static_cast<int>(realtimeHeaderSize));
    EVP_EncryptUpdate(context, datagram.data() + realtimeHeaderSize, &written, body.data(),
                      static_cast<int>(body.size()));
    EVP_EncryptFinal_ex(context, datagram.data() + realtimeHeaderSize + written, &written);
    // The tag exists only after the final call, and goes right behind the body, where the opener
    // takes the last 16 bytes.
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(realtimeTagSize),
                        datagram.data() + realtimeHeaderSize + body.size());
    return datagram;
}

RealtimeResult<CadenceProbePayload> parseCadenceProbePayload(std::span<const std::uint8_t> plaintext) {
    if (plaintext.size() != realtimeProbeBodySize) return fail(DatagramError::Kind::invalidLength);
    const CadenceProbePayload payload{static_cast<std::uint32_t>(readBig(plaintext, 0, 4)),
                                      static_cast<std::uint16_t>(readBig(plaintext, 4, 2)),
                                      readBig(plaintext, 8, 8)};
    const auto reserved = readBig(plaintext, 6, 2);
    // Bytes 6 and 7 are reserved and must be zero, while the identifier, value and stamp must each
    // be nonzero.
    if (payload.probeID == 0 || payload.probeValue == 0 || reserved != 0 || payload.probeStamp == 0)
        return fail(DatagramError::Kind::invalidProbe);
    return payload;
}

bool isPointerUDPInteractiveVoiceEnabled(const platform::Environment& environment,
                                         const platform::UserDefaults& defaults) {
    return isPointerFeatureEnabled(environment, defaults, pointerUDPInteractiveVoiceEnvironmentVariable,
                                   pointerUDPInteractiveVoiceDefaultsKey);
}

}  // namespace orvanta
