#pragma once

// The flood of the fresh-address bench: connections at a fixed rate, each from a source address
// never used before in the run (127.16.0.1 onwards, or fd00:6::1:0 onwards in a private network
// namespace with that prefix routed to loopback), each sending its bytes once it is up: nothing,
// the first pair-verify message of the TV remote, or a TLS ClientHello, whole or short of a byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Base/Bytes.hpp"
#include "Support/PrivateAddressPrefix.hpp"
#include "Tarnwick/CompanionCrypto.hpp"
#include "Tarnwick/CompanionFrame.hpp"
#include "Tarnwick/OPACK.hpp"
#include "Tarnwick/TLV8.hpp"

namespace bench {

// Sockets the flood keeps open at most; the oldest is closed first. A silent connection lives until
// the server closes it, which it does within seconds.
constexpr std::size_t floodSocketsKept = 12000;

struct Family {
    std::string name;
    bool ipv6 = false;
    std::string server;
    // The paired remotes' addresses (fast, slow, lost before) and the phone's.
    std::vector<std::string> remotes;
    std::string phone;
};

inline Family ipv4Family() {
    return {"127.0.0.0/8", false, "127.0.0.1", {"127.0.0.11", "127.0.0.12", "127.0.0.13"}, "127.0.0.14"};
}

inline Family ipv6Family(const testsupport::PrivateAddressPrefix& prefix) {
    const auto& host = prefix.hostPrefix;
    return {prefix.cidr, true, prefix.serverAddress, {host + "a", host + "b", host + "c"}, host + "d"};
}

// Every flood connection's own address, never used before in this run: 127.16.0.1 onwards (no
// host part of 0 or 255), or fd00:6::1:0 onwards.
inline std::atomic<std::uint32_t> freshCounter{0};

inline sockaddr_storage freshAddress(const Family& family, socklen_t& length) {
    sockaddr_storage storage{};
    const std::uint32_t n = freshCounter++;
    if (family.ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "fd00:6::", &address->sin6_addr);
        const std::uint32_t host = 0x10000 + n;
        address->sin6_addr.s6_addr[12] = static_cast<std::uint8_t>(host >> 24);
        address->sin6_addr.s6_addr[13] = static_cast<std::uint8_t>(host >> 16);
        address->sin6_addr.s6_addr[14] = static_cast<std::uint8_t>(host >> 8);
        address->sin6_addr.s6_addr[15] = static_cast<std::uint8_t>(host);
        length = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        const std::uint32_t host = (0x7F100000 + (n / 254) * 256) + 1 + (n % 254);
        address->sin_addr.s_addr = htonl(host);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

inline sockaddr_storage socketAddress(const std::string& text, std::uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    if (text.find(':') != std::string::npos) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text.c_str(), &address->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &address->sin_addr);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

// A non-blocking connection from `local` (a fresh address when none) to the server; -1 when none
// could be opened.
inline int openFrom(const Family& family, const std::string* local, std::uint16_t port) {
    const int fd = ::socket(family.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    socklen_t localLength = 0;
    const auto from = local ? socketAddress(*local, 0, localLength) : freshAddress(family, localLength);
    socklen_t remoteLength = 0;
    const auto to = socketAddress(family.server, port, remoteLength);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), localLength) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&to), remoteLength) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// ---- What the floods send ----

inline base::Bytes pairVerifyStart() {
    const auto ephemeral = tarnwick::x25519Generate();
    const auto body =
        tarnwick::OPACK::dictionary(
            {{"_pd", tarnwick::OPACK::bytes(tarnwick::encodeTLV8({{6, {1}}, {3, ephemeral.publicKey}}))}})
            .encode();
    return tarnwick::CompanionFrame{5, body}.wire();
}

// A TLS 1.2 ClientHello offering the PSK suite, as tests/peers/idle-flood.mjs sends it.
inline base::Bytes clientHello(bool whole) {
    base::Bytes body{0x03, 0x03};
    body.insert(body.end(), 32, 0x42);
    body.insert(body.end(), {0x00, 0x00, 0x02, 0x00, 0xA8, 0x01, 0x00});
    base::Bytes handshake{0x01, 0x00, static_cast<std::uint8_t>(body.size() >> 8),
                          static_cast<std::uint8_t>(body.size())};
    handshake.insert(handshake.end(), body.begin(), body.end());
    base::Bytes record{0x16, 0x03, 0x01, static_cast<std::uint8_t>(handshake.size() >> 8),
                       static_cast<std::uint8_t>(handshake.size())};
    record.insert(record.end(), handshake.begin(), handshake.end());
    if (!whole) record.pop_back();
    return record;
}

// Opens connections at `rate`, each from a fresh address, sending `payload` on each (none: a silent
// connection), until told to stop.
struct Flooder {
    const Family& family;
    std::uint16_t port;
    int rate;
    base::Bytes payload;
    std::atomic<bool> running{true};
    std::atomic<int> opened{0};
    std::atomic<int> failed{0};
    std::atomic<pid_t> thread{0};

    void operator()() {
        thread = ::gettid();
        struct Open {
            int fd;
            bool sent;
        };
        std::deque<Open> open;
        const auto began = std::chrono::steady_clock::now();
        while (running) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            const int due = static_cast<int>(elapsed * rate);
            while (opened + failed < due) {
                const int fd = openFrom(family, nullptr, port);
                if (fd < 0) {
                    ++failed;
                    continue;
                }
                ++opened;
                open.push_back({fd, payload.empty()});
                if (open.size() > floodSocketsKept) {
                    ::close(open.front().fd);
                    open.pop_front();
                }
            }
            // A connection sends once it is up (a non-blocking connect completes a moment later).
            for (auto& connection : open) {
                if (connection.sent) continue;
                const auto sent = ::send(connection.fd, payload.data(), payload.size(), MSG_NOSIGNAL);
                if (sent >= 0 || (errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS))
                    connection.sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const auto& connection : open) ::close(connection.fd);
    }
};

}  // namespace bench
