#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// The server side of SRP-6a with SHA-512 and the 3072-bit group (generator 5) under the user name
// "Pair-Setup": the phone proves it knows the PIN without the PIN crossing the network.
// A plain value: copying it copies the exchange's state.
class SRPServer {
public:
    static constexpr std::size_t groupSize = 384;

    // A PIN of exactly four ASCII digits, a 32-byte private key above zero and a 16-byte salt;
    // `malformed` otherwise.
    static RemoteResult<SRPServer> make(std::string_view pin, std::span<const std::uint8_t> privateKey,
                                        std::span<const std::uint8_t> salt);

    // From the phone's public key A: the session key, the proof the phone must send and the host's
    // own proof, replacing earlier values. `malformed` for an empty or over-long A,
    // `authentication` for A = 0, A >= N or u = 0. A failure keeps the earlier state.
    RemoteResult<void> computeProofs(std::span<const std::uint8_t> clientPublicKey);

    // Whether the phone's proof matches. Phones differ in whether they strip leading zero bytes from
    // A, B and the premaster secret before hashing; a proof that matches any of those forms is
    // accepted (about one pairing in 256 would fail otherwise), and the session key and host proof
    // then follow the form the phone used. Every form is compared in constant time.
    bool acceptClientProof(std::span<const std::uint8_t> clientProof);

    const base::Bytes& salt() const { return salt_; }
    // B without leading zero bytes.
    const base::Bytes& publicKey() const { return publicKey_; }
    const std::optional<base::Bytes>& sessionKey() const { return sessionKey_; }
    const std::optional<base::Bytes>& proof() const { return proof_; }
    const std::optional<base::Bytes>& serverProof() const { return serverProof_; }

private:
    struct ProofForm {
        base::Bytes sessionKey;
        base::Bytes clientProof;
    };

    SRPServer() = default;

    base::Bytes salt_;
    base::Bytes publicKey_;
    base::Bytes privateKey_;
    base::Bytes verifier_;
    std::optional<base::Bytes> sessionKey_;
    std::optional<base::Bytes> proof_;
    std::optional<base::Bytes> serverProof_;
    // The first form is the canonical one, the one `proof_` holds.
    std::vector<ProofForm> forms_;
    base::Bytes clientPublicKey_;
};

// The group's modulus N, big-endian (384 bytes).
const base::Bytes& srpGroupModulus();

// Minimal big-endian bytes (zero is one 0x00 byte), and the same padded in front to 384 bytes.
base::Bytes srpBytes(std::span<const std::uint8_t> bigEndian);
base::Bytes srpPad(std::span<const std::uint8_t> bigEndian);

// n bytes from the system's secure random generator; `authentication` if it fails.
RemoteResult<base::Bytes> secureRandomData(std::size_t count);

}  // namespace tarnwick
