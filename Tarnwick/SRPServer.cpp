/*
 * Runs the host's half of the PIN exchange on OpenSSL big numbers. make turns the PIN, salt and
 * private key into a verifier and the public key B; computeProofs takes the phone's A, derives the
 * shared secret and builds the proof expected for each accepted byte form; acceptClientProof picks
 * the form that matches. The calls must come in that order, since each reads what an earlier one
 * stored in the object. A, B and the verifier are kept as minimal big-endian bytes and padded to
 * the group size only where a hash needs it.
 */
#include "Tarnwick/SRPServer.hpp"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "Base/Crypto.hpp"

namespace tarnwick {
namespace {

// RFC 5054's 3072-bit group, the same prime as RFC 3526's group 15.
constexpr std::string_view modulusHex = R"(
    FFFFFFFF FFFFFFFF C90FDAA2 2168C234 C4C6628B 80DC1CD1 29024E08 8A67CC74 020BBEA6 3B139B22
    514A0879 8E3404DD EF9519B3 CD3A431B 302B0A6D F25F1437 4FE1356D 6D51C245 E485B576 625E7EC6
    F44C42E9 A637ED6B 0BFF5CB6 F406B7ED EE386BFB 5A899FA5 AE9F2411 7C4B1FE6 49286651 ECE45B3D
    C2007CB8 A163BF05 98DA4836 1C55D39A 69163FA8 FD24CF5F 83655D23 DCA3AD96 1C62F356 208552BB
    9ED52907 7096966D 670C354E 4ABC9804 F1746C08 CA18217C 32905E46 2E36CE3B E39E772C 180E8603
    9B2783A2 EC07A28F B5C55DF0 6F4C52C9 DE2BCBF6 95581718 3995497C EA956AE5 15D22618 98FA0510
    15728E5A 8AAAC42D AD33170D 04507A33 A85521AB DF1CBA64 ECFB8504 58DBEF0A 8AEA7157 5D060C7D
    B3970F85 A6E1E4C7 ABF5AE8C DB0933D7 1E8C94E0 4A25619D CEE3D226 1AD2EE6B F12FFA06 D98A0864
    D8760273 3EC86A64 521F2B18 177B200C BBE11757 7A615D6C 770988C0 BAD946E2 08E24FA0 74E5AB31
    43DB5BFC E0FD108E 4B82D120 A93AD2CA FFFFFFFF FFFFFFFF)";

constexpr std::uint8_t generator = 5;

// BN_clear_free wipes the digits before freeing them, which matters because x, b and the premaster
// secret live in these numbers.
struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
struct BignumContextDeleter {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;
using BignumContext = std::unique_ptr<BN_CTX, BignumContextDeleter>;

Bignum fromBytes(std::span<const std::uint8_t> bytes) {
    Bignum number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!number) std::abort();
    return number;
}

Bignum makeBignum() {
    Bignum number(BN_new());
    if (!number) std::abort();
    return number;
}

// Zero has a length of 0 bytes in OpenSSL, so the buffer is empty then and srpBytes turns it into
// a single 0x00.
base::Bytes toBytes(const BIGNUM* number) {
    base::Bytes out(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, out.data());
    return srpBytes(out);
}

// Every big-number call below fails only when memory runs out.
void check(int result) {
    if (result != 1) std::abort();
}

struct Hasher {
    base::Bytes input;
    // Parts are joined with no lengths or separators between them, so the order of the add calls
    // is part of the protocol.
    Hasher& add(std::span<const std::uint8_t> part) {
        input.insert(input.end(), part.begin(), part.end());
        return *this;
    }
    base::Bytes digest() const {
        const auto hash = base::sha512(input);
        return base::Bytes(hash.begin(), hash.end());
    }
};

base::Bytes hashOf(std::span<const std::uint8_t> data) {
    return Hasher{}.add(data).digest();
}

// H(N) xor H(g), with the generator hashed as its single byte.
const base::Bytes& groupHashXor() {
    static const base::Bytes value = [] {
        const auto modulusHash = hashOf(srpGroupModulus());
        const std::uint8_t g = generator;
        const auto generatorHash = hashOf(std::span(&g, 1));
        base::Bytes mixed(modulusHash.size());
        for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = modulusHash[i] ^ generatorHash[i];
        return srpBytes(mixed);
    }();
    return value;
}

}  // namespace

const base::Bytes& srpGroupModulus() {
    static const base::Bytes modulus = [] {
        std::string digits;
        for (const char c : modulusHex) {
            if (!std::isspace(static_cast<unsigned char>(c))) digits.push_back(c);
        }
        auto bytes = base::hexDecode(digits);
        if (!bytes) std::abort();
        return *bytes;
    }();
    return modulus;
}

base::Bytes srpBytes(std::span<const std::uint8_t> bigEndian) {
    const auto first =
        std::find_if(bigEndian.begin(), bigEndian.end(), [](std::uint8_t b) { return b != 0; });
    if (first == bigEndian.end()) return base::Bytes{0};
    return base::Bytes(first, bigEndian.end());
}

// Strips before padding, so input with extra leading zeros still comes out at 384 bytes: the
// generator 05 becomes 383 zeros and 05. A minimal value of 384 bytes or more is returned as it
// is.
base::Bytes srpPad(std::span<const std::uint8_t> bigEndian) {
    auto minimal = srpBytes(bigEndian);
    if (minimal.size() >= SRPServer::groupSize) return minimal;
    base::Bytes padded(SRPServer::groupSize - minimal.size(), 0);
    padded.insert(padded.end(), minimal.begin(), minimal.end());
    return padded;
}

RemoteResult<base::Bytes> secureRandomData(std::size_t count) {
    base::Bytes bytes(count);
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        return failure(RemoteProtocolError::authentication);
    }
    return bytes;
}

RemoteResult<SRPServer> SRPServer::make(std::string_view pin, std::span<const std::uint8_t> privateKey,
                                        std::span<const std::uint8_t> salt) {
    const bool pinIsFourDigits =
        pin.size() == 4 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool keyIsZero =
        std::all_of(privateKey.begin(), privateKey.end(), [](std::uint8_t b) { return b == 0; });
    if (!pinIsFourDigits || privateKey.size() != 32 || keyIsZero || salt.size() != 16) {
        return failure(RemoteProtocolError::malformed);
    }

    BignumContext context(BN_CTX_new());
    if (!context) std::abort();
    const auto& modulusBytes = srpGroupModulus();
    const Bignum modulus = fromBytes(modulusBytes);
    const std::uint8_t g = generator;
    const Bignum base = fromBytes(std::span(&g, 1));

    // k = H(N | g), with g padded to the length of N, unlike in groupHashXor, where it is hashed
    // as one byte. The two forms must not be swapped.
    const Bignum k = fromBytes(Hasher{}.add(modulusBytes).add(srpPad(std::span(&g, 1))).digest());
    const std::string identity = std::string("Pair-Setup:") + std::string(pin);
    // For the PIN 1234, x = H(salt | H("Pair-Setup:1234")): the inner hash is made first and the
    // salt goes in front of its 64 bytes.
    const Bignum x = fromBytes(Hasher{}.add(salt).add(hashOf(base::asBytes(identity))).digest());

    Bignum verifier = makeBignum();
    // The verifier v = g^x mod N is what the object keeps of the PIN; the digits themselves are
    // not stored.
    check(BN_mod_exp(verifier.get(), base.get(), x.get(), modulus.get(), context.get()));
    const Bignum b = fromBytes(privateKey);
    Bignum power = makeBignum();
    check(BN_mod_exp(power.get(), base.get(), b.get(), modulus.get(), context.get()));
    Bignum kv = makeBignum();
    // B = (k*v + g^b) mod N. computeProofs needs the same b again, so the private key is kept
    // beside B.
    check(BN_mod_mul(kv.get(), k.get(), verifier.get(), modulus.get(), context.get()));
    Bignum publicKey = makeBignum();
    check(BN_mod_add(publicKey.get(), kv.get(), power.get(), modulus.get(), context.get()));

    SRPServer server;
    server.salt_.assign(salt.begin(), salt.end());
    server.publicKey_ = toBytes(publicKey.get());
    server.privateKey_.assign(privateKey.begin(), privateKey.end());
    server.verifier_ = toBytes(verifier.get());
    return server;
}

RemoteResult<void> SRPServer::computeProofs(std::span<const std::uint8_t> clientPublicKey) {
    // The upper limit keeps the padded A at exactly 384 bytes, as srpPad does not cut a longer
    // value.
    if (clientPublicKey.empty() || clientPublicKey.size() > groupSize)
        return failure(RemoteProtocolError::malformed);

    BignumContext context(BN_CTX_new());
    if (!context) std::abort();
    const Bignum modulus = fromBytes(srpGroupModulus());
    const Bignum a = fromBytes(clientPublicKey);
    // A = 0 or a multiple of N would make the premaster secret 0 whatever the PIN, so the proof
    // would say nothing about knowing it. Requiring 0 < A < N rules out both.
    if (BN_is_zero(a.get()) || BN_cmp(a.get(), modulus.get()) >= 0)
        return failure(RemoteProtocolError::authentication);

    // u hashes both keys padded in every case; the varying forms concern only the session key and
    // the proof below.
    const auto u = Hasher{}.add(srpPad(clientPublicKey)).add(srpPad(publicKey_)).digest();
    const Bignum uNumber = fromBytes(u);
    // With u = 0 the verifier's power would be 1 and the PIN would drop out of the secret.
    if (BN_is_zero(uNumber.get())) return failure(RemoteProtocolError::authentication);

    const Bignum verifier = fromBytes(verifier_);
    Bignum vu = makeBignum();
    check(BN_mod_exp(vu.get(), verifier.get(), uNumber.get(), modulus.get(), context.get()));
    Bignum avu = makeBignum();
    check(BN_mod_mul(avu.get(), a.get(), vu.get(), modulus.get(), context.get()));
    const Bignum b = fromBytes(privateKey_);
    Bignum premaster = makeBignum();
    // S = (A * v^u)^b mod N, the value the phone reaches from its own private key and the PIN.
    check(BN_mod_exp(premaster.get(), avu.get(), b.get(), modulus.get(), context.get()));
    const auto premasterBytes = toBytes(premaster.get());

    const auto userHash = hashOf(base::asBytes("Pair-Setup"));
    const auto minimalA = srpBytes(clientPublicKey);
    // The canonical form first: A, B and S without leading zero bytes. Then the padded forms
    // some phones hash; duplicates (a value that is already 384 bytes long) are skipped.
    std::vector<ProofForm> forms;
    // The first round has all three flags false and is never skipped, so the canonical form is at
    // the front and the list is never empty. With A at 383 bytes and B and S at 384, two forms
    // come out; with all three short, eight.
    for (const bool padS : {false, true}) {
        const auto sessionKey = hashOf(padS ? srpPad(premasterBytes) : premasterBytes);
        for (const bool padA : {false, true}) {
            for (const bool padB : {false, true}) {
                if ((padS && premasterBytes.size() == groupSize) || (padA && minimalA.size() == groupSize) ||
                    (padB && publicKey_.size() == groupSize)) {
                    continue;
                }
                const auto proof = Hasher{}
                                       .add(groupHashXor())
                                       .add(userHash)
                                       .add(salt_)
                                       .add(padA ? srpPad(minimalA) : minimalA)
                                       .add(padB ? srpPad(publicKey_) : publicKey_)
                                       .add(sessionKey)
                                       .digest();
                forms.push_back({sessionKey, proof});
            }
        }
    }

    // All checks lie above this point, so a failed call leaves the earlier exchange untouched.
    clientPublicKey_ = minimalA;
    forms_ = std::move(forms);
    sessionKey_ = forms_.front().sessionKey;
    proof_ = forms_.front().clientProof;
    serverProof_ = Hasher{}.add(minimalA).add(*proof_).add(*sessionKey_).digest();
    return {};
}

// The session key and host proof are already filled in by computeProofs, so the return value, not
// their presence, tells whether the phone knew the PIN. Before computeProofs the list is empty and
// any proof is refused; a mismatch changes nothing.
bool SRPServer::acceptClientProof(std::span<const std::uint8_t> clientProof) {
    std::optional<std::size_t> matched;
    for (std::size_t i = 0; i < forms_.size(); ++i) {
        // No early exit: every form is compared whatever matched before.
        const bool equal = base::constantTimeEqual(forms_[i].clientProof, clientProof);
        if (equal && !matched) matched = i;
    }
    if (!matched) return false;
    const auto& form = forms_[*matched];
    sessionKey_ = form.sessionKey;
    proof_ = form.clientProof;
    serverProof_ = Hasher{}.add(clientPublicKey_).add(form.clientProof).add(form.sessionKey).digest();
    return true;
}

}  // namespace tarnwick
