// The UDP pointer channel's cost. First, opening one 92-byte motion datagram (header checks,
// nonce, ChaCha20-Poly1305 open, plaintext copy) beside the bare cipher open of the same bytes
// measured in the same run, which is the limit the codec can approach. Then a phone sending 1000
// datagrams per second over loopback to the real receiver, timed from the send to the main loop's
// motion handler. Build it in release (scripts/bench) for figures worth comparing.

#include <openssl/evp.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Base/MainLoop.hpp"
#include "BenchMachine.hpp"
#include "Orvantis/Pointer/AsioPointerUDPRealtimeReceiver.hpp"
#include "Orvantis/Pointer/PointerRealtimeDatagram.hpp"
#include "Orvantis/Pointer/PointerTrace.hpp"

namespace {

using namespace orvanta;
using Clock = std::chrono::steady_clock;

// Measures the codec alone and then the whole receive path, with one session number, nonce prefix
// and key material shared by sealing and opening. The first part opens a single sealed datagram
// over and over, through the codec and then through raw OpenSSL calls, and prints the ratio. The
// second runs the receiver on a main loop in its own thread while the calling thread sends. Each
// datagram carries its send time in its body, which the handler subtracts from its own clock
// reading. Results are read only once the loop's thread has been joined.
constexpr std::uint64_t session = 0x1122334455667788ULL;
constexpr std::uint32_t prefix = 0x0badcafe;

base::Bytes keyMaterial() {
    return base::Bytes(32, 0x42);
}

// Builds a 52-byte body that is zero between its four leading letters and the stamp. The stamp
// fills bytes 44 to 51, highest byte first: a stamp of 1 sets only byte 51. The delivery handler
// below reads it back in the same order, so the two must change together.
base::Bytes motionBody(std::uint64_t stamp) {
    base::Bytes body(52, 0);
    body[0] = 'R', body[1] = 'P', body[2] = 'T', body[3] = 'R';
    for (int index = 0; index < 8; ++index)
        body[44 + index] = static_cast<std::uint8_t>(stamp >> (56 - 8 * index));
    return body;
}

// The steady clock cannot be set back, and sender and handler share one process, so their readings
// can be subtracted directly.
std::uint64_t nowMicros() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count());
}

double nanosecondsPer(std::size_t count, Clock::duration elapsed) {
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(count);
}

void measureOpen() {
    const auto key = *deriveRealtimeKey(keyMaterial(), session, motionKeyInfo);
    // Sequence number 7 goes into the nonce, so the bare cipher loop has to build its nonce from 7
    // as well. The result is 24 header bytes, 52 encrypted bytes and a 16-byte tag, 92 in all.
    const auto datagram =
        sealRealtimeDatagram({session, 7, RealtimeDatagramKind::motion}, motionBody(1), prefix, key);
    constexpr std::size_t count = 2'000'000;

    // Counting the successes uses each result and shows in the printed line whether every open
    // worked.
    std::size_t opened = 0;
    auto started = Clock::now();
    for (std::size_t round = 0; round < count; ++round)
        opened +=
            openRealtimeDatagram(datagram, session, RealtimeDatagramKind::motion, prefix, key).has_value();
    const double codec = nanosecondsPer(count, Clock::now() - started);

    // The bare cipher: one reused context, no header work, no allocation.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const auto nonce = *makeRealtimeNonce(prefix, 7);
    std::uint8_t plaintext[52];
    std::size_t bare = 0;
    started = Clock::now();
    for (std::size_t round = 0; round < count; ++round) {
        int written = 0;
        int finalWritten = 0;
        // Key and nonce are set again each round, because a finished context has to be initialised
        // before it can open another message.
        EVP_DecryptInit_ex2(context, cipher, key.data(), nonce.data(), nullptr);
        // The tag starts at 24 + 52 = 76 and must be set before the final call, which checks it.
        // The cast is needed only because the control call takes a non-const pointer.
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, 16,
                            const_cast<std::uint8_t*>(datagram.data() + 76));
        // A null output marks these 24 header bytes as authenticated but not encrypted. They have
        // to go in before the ciphertext, or the tag will not match.
        EVP_DecryptUpdate(context, nullptr, &written, datagram.data(), 24);
        EVP_DecryptUpdate(context, plaintext, &written, datagram.data() + 24, 52);
        // Returns 1 only if the tag matches, so the comparison adds 1 or 0.
        bare += EVP_DecryptFinal_ex(context, plaintext + written, &finalWritten) == 1;
    }
    const double cipherOnly = nanosecondsPer(count, Clock::now() - started);
    EVP_CIPHER_CTX_free(context);
    EVP_CIPHER_free(cipher);

    std::printf("open one 92-byte motion datagram: %.0f ns (%.0f datagrams/s on one core; %zu/%zu opened)\n",
                codec, 1e9 / codec, opened, count);
    std::printf("bare ChaCha20-Poly1305 open of the same bytes: %.0f ns (%zu/%zu verified)\n", cipherOnly,
                bare, count);
    std::printf("codec / bare cipher: %.2f\n", codec / cipherOnly);
}

void measureLatency() {
    base::MainLoop loop;
    // The loop gets a thread of its own, leaving this one free to send at a steady pace.
    std::thread mainThread([&] { loop.run(); });
    std::mutex lock;
    std::vector<double> sendToHandler;
    std::vector<double> stampToHandler;
    std::shared_ptr<PointerUDPRealtimeReceiver> receiver;
    std::promise<std::uint16_t> port;
    // The receiver is made, started and later released on the loop's thread. Capturing locals by
    // reference works because this function waits for both tasks.
    loop.post([&] {
        InboundCommandContext context;
        context.connectionID = base::Uuid::random();
        receiver = *AsioPointerUDPRealtimeReceiver::make(
            {.sessionID = session,
             .noncePrefix = prefix,
             .keyMaterial = keyMaterial(),
             .context = context,
             .delivery =
                 [&](std::span<const std::uint8_t> packet, const InboundCommandContext& from) {
                     // Read before the decoding and the lock, so neither counts towards the
                     // latency.
                     const auto handled = nowMicros();
                     std::uint64_t sent = 0;
                     for (std::size_t index = 44; index < 52; ++index) sent = (sent << 8) | packet[index];
                     const auto stampNow = pointerBenchmarkNowMicros();
                     std::lock_guard held(lock);
                     sendToHandler.push_back(static_cast<double>(handled - sent));
                     stampToHandler.push_back(static_cast<double>(stampNow - *from.socketReceivedAtMicros));
                 }},
            loop, {.interactiveTrafficClass = true, .uptime = nullptr});
        // A failed start still sets the promise, with 0, so that the wait below ends.
        receiver->start(
            [&](PointerUDPRealtimeReceiver::StartResult result) { port.set_value(result ? *result : 0); });
    });
    const auto boundPort = port.get_future().get();

    const auto key = *deriveRealtimeKey(keyMaterial(), session, motionKeyInfo);
    boost::asio::io_context io;
    boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint target(boost::asio::ip::make_address("127.0.0.1"), boundPort);
    constexpr std::size_t count = 3000;
    auto next = Clock::now();
    // The number is part of the nonce, and key and prefix stay the same, so each datagram needs a
    // number of its own.
    for (std::uint64_t number = 1; number <= count; ++number) {
        std::this_thread::sleep_until(next);
        // The deadline advances from the previous deadline, not from the wake-up, so one late
        // wake-up does not delay all later sends.
        next += std::chrono::milliseconds(1);
        auto datagram = sealRealtimeDatagram({session, number, RealtimeDatagramKind::motion},
                                             motionBody(nowMicros()), prefix, key);
        socket.send_to(boost::asio::buffer(datagram), target);
    }
    // Gives datagrams still on their way time to reach the handler before the receiver goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::promise<void> stopped;
    loop.post([&] {
        receiver.reset();
        stopped.set_value();
    });
    // Waits for the release before stopping the loop, since a stopped loop might not run the
    // posted task.
    stopped.get_future().get();
    loop.stop();
    // After the join no handler can be running, so the vectors are read below without the lock.
    mainThread.join();

    const auto report = [&](const char* what, std::vector<double> values) {
        if (values.empty()) return std::printf("%s: nothing delivered\n", what), void();
        std::sort(values.begin(), values.end());
        // Rounds the index down and caps it at the last value: 3000 values put the median at index
        // 1500, and a share of 1 would otherwise point past the end.
        const auto at = [&](double share) {
            return values[std::min(values.size() - 1, std::size_t(share * values.size()))];
        };
        std::printf("%s (µs, %zu of %zu): p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f\n", what,
                    values.size(), count, at(0.5), at(0.9), at(0.99), at(0.999), values.back());
    };
    report("send → motion handler at 1000 datagrams/s", sendToHandler);
    report("socket receive stamp → motion handler", stampToHandler);
}

}  // namespace

int main() {
    std::printf("machine: %s\n", bench::machineDescription().c_str());
    measureOpen();
    measureLatency();
}
