// What the TV-remote host spends on pairing and on every control frame: one full PIN pair-setup
// (M1, M3 and M5 as the host handles them, with the SRP-6a powers in the 3072-bit group), one
// pair-verify (M1 and M3) and the sealing plus opening of a 1 KiB companion frame. Only the
// host's side is timed; the phone's side runs here too, outside the clock.
//
// Then the host itself on loopback while another address (127.0.0.2) opens connections at a fixed
// rate that each send the first pair-verify message: how many of the paired phone's thirty
// verifies (the independent Node remote, from 127.0.0.1) succeed, how many flood connections the
// host did key work for, the CPU the host's loop used during the flood and the descriptors after it.
//
// Build it in release (scripts/bench) for figures worth comparing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>

#include "Base/Bytes.hpp"
#include "Base/ControlTimeSource.hpp"
#include "Base/Crypto.hpp"
#include "Base/Log.hpp"
#include "BenchMachine.hpp"
#include "MemoryRemoteTrust.hpp"
#include "Platform/Linux/AsioStreamTransport.hpp"
#include "Support/NodePeer.hpp"
#include "Tarnwick/AppleTVRemoteServer.hpp"
#include "Tarnwick/CompanionCipher.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/CompanionSession.hpp"
#include "Tarnwick/RemoteTrustStore.hpp"
#include "Tarnwick/SRPServer.hpp"

namespace {

using base::Bytes;
using Clock = std::chrono::steady_clock;
using namespace tarnwick;

// With 40 samples the 99th percentile rests on the slowest run or two, so it moves more between
// benches than the median does.
constexpr int pairSetupRounds = 40;
constexpr int pairVerifyRounds = 400;
constexpr int frameRounds = 20000;
// The host's pairing window and phoneProof both read this PIN; if they differed, the proof in M3
// would not match and pairSetup would abort.
constexpr const char* pin = "2468";

struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// Reads the bytes as one big-endian number into a newly allocated BIGNUM that the caller owns.
// Leading zero bytes vanish here, and an empty span gives zero.
Bignum number(std::span<const std::uint8_t> bytes) {
    return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Writes the shortest big-endian form: 0x0105 gives two bytes and zero gives none. A value that
// must enter a hash at the full width of the group therefore goes through srpPad afterwards.
Bytes bytesOf(const BIGNUM* value) {
    Bytes out(static_cast<std::size_t>(BN_num_bytes(value)));
    BN_bn2bin(value, out.data());
    return out;
}

// SHA-512 over the parts run together with nothing between them, so both sides must agree on the
// order and on the width of each part.
Bytes hash(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes joined;
    for (const auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
    const auto digest = base::sha512(joined);
    return Bytes(digest.begin(), digest.end());
}

// The phone's half of SRP-6a, enough to answer the host.
struct PhoneProof {
    Bytes publicKey;
    Bytes proof;
    Bytes sessionKey;
};

// Computes the premaster secret S = (B - k*g^x)^(a + u*x) mod N from the host's salt and public
// value B, then the session key H(S) and the proof H(H(N) xor H(g), H(name), salt, A, B, key). The
// host reaches the same key only if both sides used the same PIN.
PhoneProof phoneProof(const Bytes& salt, const Bytes& serverPublic) {
    BN_CTX* context = BN_CTX_new();
    const Bytes& modulusBytes = srpGroupModulus();
    const auto modulus = number(modulusBytes);
    // Kept as a byte as well as a number because the hashes need both forms: padded to the group's
    // width in k, a single byte in H(g).
    const Bytes generatorByte{5};
    const auto generator = number(generatorByte);
    const auto a = number(base::randomBytes(32));
    Bignum publicA(BN_new());
    BN_mod_exp(publicA.get(), generator.get(), a.get(), modulus.get(), context);
    const Bytes aBytes = bytesOf(publicA.get());

    // k ties the group to its generator, and u mixes the two public values. A and B are padded
    // here but enter the proof below unpadded.
    const auto k = number(hash({modulusBytes, srpPad(generatorByte)}));
    const auto u = number(hash({srpPad(aBytes), srpPad(serverPublic)}));
    const std::string identity = std::string("Pair-Setup:") + pin;
    // The inner hash covers "Pair-Setup:2468" and the outer one puts the salt before it, so a new
    // salt gives a new x for the same PIN.
    const auto x = number(hash({salt, hash({base::asBytes(identity)})}));
    Bignum gx(BN_new()), kgx(BN_new()), base_(BN_new()), exponent(BN_new()), premaster(BN_new());
    BN_mod_exp(gx.get(), generator.get(), x.get(), modulus.get(), context);
    BN_mod_mul(kgx.get(), k.get(), gx.get(), modulus.get(), context);
    // BN_mod_sub brings a negative difference back into range: modulo 23, 4 - 9 gives 18.
    BN_mod_sub(base_.get(), number(serverPublic).get(), kgx.get(), modulus.get(), context);
    // Plain integer arithmetic: u and x are 512-bit digests, so the exponent has about 1024 bits
    // and needs no reduction.
    BN_mul(exponent.get(), u.get(), x.get(), context);
    BN_add(exponent.get(), exponent.get(), a.get());
    BN_mod_exp(premaster.get(), base_.get(), exponent.get(), modulus.get(), context);
    BN_CTX_free(context);

    const Bytes sessionKey = hash({bytesOf(premaster.get())});
    const Bytes modulusHash = hash({modulusBytes});
    const Bytes generatorHash = hash({generatorByte});
    Bytes mixed(modulusHash.size());
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = modulusHash[i] ^ generatorHash[i];
    // The name is hashed here without the PIN, unlike in x. The salt and the host's public value
    // go in exactly as they were received.
    const Bytes proof =
        hash({srpBytes(mixed), hash({base::asBytes("Pair-Setup")}), salt, aBytes, serverPublic, sessionKey});
    return {aBytes, proof, sessionKey};
}

Bytes pairingBody(const TLV8List& items) {
    return OPACK::dictionary({{"_pd", OPACK::bytes(encodeTLV8(items))}}).encode();
}

// Expects an output whose first frame is an OPACK dictionary with TLV8 bytes under "_pd". Later
// frames are ignored, and at(0) throws if there is no frame.
TLV8Items replyItems(const SessionOutput& output) {
    return *decodeTLV8(*OPACK::decode(output.frames.at(0).body)->valueForKey("_pd")->asBytes());
}

Bytes joined(std::initializer_list<std::span<const std::uint8_t>> parts) {
    Bytes out;
    for (const auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Processor time of the calling thread: on a busy machine the wall clock also counts the time
// other work had the processor.
double threadProcessorSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Adds up over several measure calls, so one Timer can follow a whole exchange while the phone's
// work between the calls stays out of the sum.
struct Timer {
    double seconds = 0;
    double processorSeconds = 0;
    template <class F>
    auto measure(F&& work) {
        const auto start = Clock::now();
        const auto processorStart = threadProcessorSeconds();
        // The result is held until both clocks have been read, so the work must return a value; a
        // void callable would not compile.
        auto result = work();
        processorSeconds += threadProcessorSeconds() - processorStart;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    }
};

struct Host {
    RemoteIdentity identity = makeRemoteIdentity();
    std::vector<PairedRemoteController> controllers;
    RemotePairingWindow window{base::Uuid::random(), pin, 1e12};

    // Built anew for each frame, so a controller that pairSetup has just stored is there for the
    // next pair-verify.
    CompanionHostState state() const {
        return {identity, "Living Room", window, controllers, RemoteTrackpadMode::mouse, 1.8e9};
    }
};

// Host time of one pair-setup, in seconds.
double pairSetup(Host& host, const Bytes& longTermKey, const Bytes& longTermPublic) {
    // One session takes all three messages, because M3 and M5 are answered from what the earlier
    // ones left in it.
    CompanionSession session;
    Timer timer;
    const auto m2 = timer.measure([&] {
        // Pair-setup opens with frame type 3 and goes on with type 4. Item 6 carries the step: 1,
        // 3, then 5.
        return session.handleFrame(3, pairingBody({{6, {1}}}), host.state());
    });
    // In M2, item 2 is the salt and item 3 the host's public value.
    const auto m2Items = replyItems(*m2);
    const auto phone = phoneProof(m2Items.at(2), m2Items.at(3));
    const auto m4 = timer.measure([&] {
        return session.handleFrame(4, pairingBody({{6, {3}}, {3, phone.publicKey}, {4, phone.proof}}),
                                   host.state());
    });
    // A refused step ends the bench, so a round cut short cannot enter the figures as a fast one.
    if (!m4) std::abort();

    const std::string id = "bench-phone";
    const auto encryptKey =
        deriveKeyHKDF(phone.sessionKey, "Pair-Setup-Encrypt-Salt", "Pair-Setup-Encrypt-Info");
    // Derived from this exchange's session key and signed below, which binds the phone's long-term
    // key to this one setup.
    const auto controllerX =
        deriveKeyHKDF(phone.sessionKey, "Pair-Setup-Controller-Sign-Salt", "Pair-Setup-Controller-Sign-Info");
    // The signed text is this value, the identifier and the public key, in that order. The
    // identifier and key must equal items 1 and 3 of the sealed box.
    const auto signature =
        *ed25519Sign(longTermKey, joined({controllerX, base::asBytes(id), longTermPublic}));
    const auto box = *sealWithLabelNonce(
        encodeTLV8({{1, base::toBytes(id)}, {3, longTermPublic}, {10, signature}}), encryptKey, "PS-Msg05");
    const auto m6 = timer.measure([&] {
        return session.handleFrame(4, pairingBody({{6, {5}}, {5, box}}), host.state());
    });
    if (!m6 || !m6->paired) std::abort();
    // Replaces the list instead of adding to it: after 40 rounds there is still one controller,
    // the entry pairVerify reads with at(0).
    host.controllers = {*m6->paired};
    return timer.seconds;
}

// Host time of one pair-verify, and the phone's cipher for the verified session; `start` gets the
// processor time of the host's answer to the first message alone, which any peer can ask for.
double pairVerify(const Host& host, CompanionSession& session, const Bytes& longTermKey,
                  CompanionCipher& phone, double& start) {
    Timer timer;
    // A new key pair each round gives each session its own shared secret. It is made before the
    // clock starts, being the phone's work.
    const auto ephemeral = x25519Generate();
    const auto m2 = timer.measure([&] {
        return session.handleFrame(5, pairingBody({{6, {1}}, {3, ephemeral.publicKey}}), host.state());
    });
    // Must be read before the second measure call: the timer accumulates, so later it would
    // include the answer to M3.
    start = timer.processorSeconds;
    const auto items = replyItems(*m2);
    const auto shared = *x25519Agree(ephemeral.privateKey, items.at(3));
    const auto key = deriveKeyHKDF(shared, "Pair-Verify-Encrypt-Salt", "Pair-Verify-Encrypt-Info");
    const std::string& id = host.controllers.at(0).id;
    // Signs the phone's ephemeral key, its identifier and the host's ephemeral key, so the
    // signature holds for this exchange alone. The private key must belong to the public key that
    // pairSetup registered.
    const auto signature =
        *ed25519Sign(longTermKey, joined({ephemeral.publicKey, base::asBytes(id), items.at(3)}));
    const auto box =
        *sealWithLabelNonce(encodeTLV8({{1, base::toBytes(id)}, {10, signature}}), key, "PV-Msg03");
    const auto m4 = timer.measure([&] {
        return session.handleFrame(6, pairingBody({{6, {3}}, {5, box}}), host.state());
    });
    if (!m4 || !m4->verified) std::abort();
    // The two labels draw a separate key for each direction from the one shared secret.
    phone = {deriveKeyHKDF(shared, "", "ClientEncrypt-main"),
             deriveKeyHKDF(shared, "", "ServerEncrypt-main")};
    return timer.seconds;
}

// Takes seconds and prints microseconds: 0.00125 s appears as 1250.0 us.
void report(const char* what, const std::vector<double>& seconds) {
    std::printf("%-34s median %9.1f us   p99 %9.1f us   (%zu runs)\n", what,
                bench::percentile(seconds, 0.5) * 1e6, bench::percentile(seconds, 0.99) * 1e6,
                seconds.size());
}

// ---- The host under a flood of pair-verify starts ----

constexpr int floodRate = 2000;
constexpr int floodVerifies = 30;
// Flood sockets this side keeps open at most; the oldest is closed first.
constexpr std::size_t floodSocketsKept = 2000;
// Gives both the public key in the host's trust store and the private key the Node remote signs
// with, so the remote counts as paired without a pair-setup.
constexpr const char* remoteSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Drops each record, so writing log lines adds nothing to the CPU measured for the host's loop.
class NoLog final : public base::LogSink {
public:
    void write(const base::LogRecord&) override {}
};

// CPU of the calling thread: the host's loop, not the flood beside it.
double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    // User and system time together, since accepting and closing sockets is mostly kernel work:
    // 1.2 s and 0.3 s give 1.5.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::size_t descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    // The directory iterator holds a descriptor of its own while it counts, and that one is taken
    // off.
    return count - 1;
}

// Opens connections from 127.0.0.2 at the rate, each sending a pair-verify start; counts those the
// host answered.
struct VerifyStartFlooder {
    std::uint16_t port;
    std::atomic<bool> running{true};
    // Counts attempts, including those whose connect or send failed, because the pacing loop
    // measures its progress by it.
    std::atomic<int> opened{0};
    std::atomic<int> answered{0};

    void operator()() {
        const auto ephemeral = x25519Generate();
        // Encoded once and sent unchanged on each connection, so the flood's own key work does not
        // slow its rate.
        const auto start = CompanionFrame{5, pairingBody({{6, {1}}, {3, ephemeral.publicKey}})}.wire();
        std::deque<int> open;
        const auto began = Clock::now();
        while (running) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
            // Catches up with the clock instead of spacing the connections: at 0.25 s the target
            // is 500, so with 480 opened the next 20 follow in one burst.
            while (opened < static_cast<int>(elapsed * floodRate)) {
                const int fd = connectFrom();
                ++opened;
                if (fd < 0) continue;
                // MSG_NOSIGNAL matters when the host has already closed the connection: without it
                // the send could raise SIGPIPE and end the process.
                if (::send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                    ::close(fd);
                    continue;
                }
                open.push_back(fd);
                if (open.size() > floodSocketsKept) closeOldest(open);
            }
            for (const int fd : open) {
                char buffer[512];
                // A closed connection gives 0 and a silent one gives -1, so neither counts. The
                // second call takes the bytes out, or the next pass would count the same answer
                // again.
                if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK) > 0 &&
                    ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                    ++answered;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (!open.empty()) closeOldest(open);
    }

    int connectFrom() const {
        // Blocking connect on loopback: it completes at once or is refused.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The bind has to come before the connect; otherwise the kernel would pick the source
        // address and the flood could share the paired phone's. The local port stays zero, so the
        // kernel chooses a free one.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The deque must not be empty. Sockets are added at the back, so the front is the oldest.
    static void closeOldest(std::deque<int>& open) {
        ::close(open.front());
        open.pop_front();
    }
};

// Runs the host's loop on the calling thread, with the flood and the paired phone on two others.
// That is why threadCpuSeconds, called here, sees the host's work and not theirs.
void verifiesUnderFlood() {
    if (auto reason = testsupport::nodePeerUnavailableReason()) {
        std::printf("host under a pair-verify flood: skipped (%s)\n", reason->c_str());
        return;
    }
    base::setLogSink(std::make_shared<NoLog>());
    const auto seed = *base::hexDecode(remoteSeed);
    base::MainLoop loop;
    base::SystemControlTimeSource clock{loop};
    auto server = AppleTVRemoteServer::make(
        {clock,
         std::make_shared<bench::MemoryRemoteTrust>(RemoteTrustSnapshot{
             makeRemoteIdentity(), {{"phone-1", "Bench iPhone", *ed25519PublicKey(seed)}}}),
         std::make_shared<platform::AsioStreamTransport>(loop.executor(),
                                                         boost::asio::ip::make_address("127.0.0.1")),
         nullptr});
    // The start-up makes progress only while the loop is polled. Its result is dropped; the wait
    // below looks at the snapshot instead.
    boost::asio::co_spawn(loop.executor(), server->start("Bench Mac", RemoteTrackpadMode::mouse, 1),
                          [](std::exception_ptr, RemoteResult<void>) {});
    // Gives up after 1000 turns of at least 1 ms each, so about a second or somewhat more.
    for (int turn = 0; turn < 1000 && !server->snapshot().announced; ++turn) {
        loop.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto port = server->snapshot().ports.at(Lane::companion);
    // Taken once the host is listening, so its own listening sockets are in both counts and the
    // difference comes from what the flood leaves.
    const std::size_t before = descriptors();

    VerifyStartFlooder flooder{port};
    std::thread flood([&] { flooder(); });
    const double cpuBefore = threadCpuSeconds();
    const auto floodStart = Clock::now();
    // Needs no atomic: only the phone's thread changes it, and it is read after that thread is
    // joined.
    int verified = 0;
    std::thread phone([&] {
        // The flood reaches its rate first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (int i = 0; i < floodVerifies; ++i) {
            const nlohmann::json arguments{
                {"port", port},
                {"identifier", "phone-1"},
                {"seedHex", remoteSeed},
                {"steps", nlohmann::json::array({{{"pairVerify", nlohmann::json::object()}}})}};
            if (testsupport::runNodePeer("companion-remote.mjs", arguments).first("verified")) ++verified;
        }
        // Posted so that the stop runs on the loop's own thread; it is what lets loop.run() below
        // return.
        loop.post([&loop] { loop.stop(); });
    });
    loop.run();
    phone.join();
    // Cleared only after the phone has finished, so the last verify still runs against the full
    // flood.
    flooder.running = false;
    flood.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    // Share of one processor: 3 s of CPU over 12 s gives 25 %. The span includes the two seconds
    // before the first verify.
    const double cpuPercent = (threadCpuSeconds() - cpuBefore) / seconds * 100;
    // 200 turns of 5 ms make the second named in the printout. Polling lets the host handle the
    // flood's closed connections before the descriptors are counted.
    for (int turn = 0; turn < 200; ++turn) {
        loop.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("host under %d pair-verify starts/s from one address for %.1f s: %d opened, %d answered\n",
                floodRate, seconds, flooder.opened.load(), flooder.answered.load());
    std::printf("  paired phone on another address: %d of %d verifies\n", verified, floodVerifies);
    std::printf("  host loop CPU during the flood: %.1f %%; descriptors %zu before, %zu 1 s after\n",
                cpuPercent, before, descriptors());
    // The server goes while the loop and clock it was built on still exist, and the last poll runs
    // handlers that were still queued.
    server.reset();
    loop.poll();
}

}  // namespace

int main() {
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    Host host;
    const Bytes longTermKey = ed25519GeneratePrivateKey();
    const Bytes longTermPublic = *ed25519PublicKey(longTermKey);

    std::vector<double> setups;
    // Must come before the verifies, which need the controller that the last setup stored.
    for (int i = 0; i < pairSetupRounds; ++i) setups.push_back(pairSetup(host, longTermKey, longTermPublic));
    report("pair-setup, host side", setups);

    std::vector<double> verifies;
    std::vector<double> starts;
    CompanionCipher phone;
    CompanionSession verified;
    for (int i = 0; i < pairVerifyRounds; ++i) {
        CompanionSession session;
        // emplace_back adds a zero and hands over a reference to it, which pairVerify fills with
        // the processor time of M1.
        verifies.push_back(pairVerify(host, session, longTermKey, phone, starts.emplace_back()));
        // Each round overwrites the phone's cipher, so only the last session holds the keys that
        // match it.
        if (i + 1 == pairVerifyRounds) verified = session;
    }
    report("pair-verify, host side", verifies);
    report("pair-verify M1, host's processor", starts);

    // The host seals a 1 KiB frame and opens the phone's 1 KiB frame, as on a busy session.
    const Bytes plaintext(1024, 0x5A);
    // The length in the header counts 16 bytes beyond the plaintext, 1024 + 16 = 1040. Sealing and
    // opening are given this same header.
    const auto header = makeFrameHeader(8, plaintext.size() + 16);
    auto hostCipher = *verified.cipher();
    std::vector<double> frames;
    frames.reserve(frameRounds);
    for (int i = 0; i < frameRounds; ++i) {
        // The phone's sealing stays outside the clock, and each round gets a new frame to open.
        const auto incoming = *phone.seal(plaintext, header);
        const auto start = Clock::now();
        const auto sealed = hostCipher.seal(plaintext, header);
        const auto opened = hostCipher.open(incoming, header);
        frames.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (!sealed || !opened) std::abort();
    }
    report("seal + open of a 1 KiB frame", frames);
    verifiesUnderFlood();
    return 0;
}
