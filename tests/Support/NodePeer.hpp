#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Runs one of the independent Node.js peers in tests/peers as a child process and collects the
// JSON lines it prints. `whileWaiting` is called between reads so a test can keep its own loop
// turning while the peer talks to a server on that loop.
struct NodePeerRun {
    std::vector<nlohmann::json> events;
    int exitCode = -1;

    // The first event of that name, if any.
    std::optional<nlohmann::json> first(std::string_view name) const;
    std::vector<nlohmann::json> all(std::string_view name) const;
    // The first event of that name whose "target" is `target`.
    std::optional<nlohmann::json> firstFor(std::string_view name, std::string_view target) const;
};

// Why a peer cannot run here (no node on PATH, npm packages missing); none when it can.
std::optional<std::string> nodePeerUnavailableReason();

NodePeerRun runNodePeer(const std::string& script, const nlohmann::json& arguments,
                        const std::function<void()>& whileWaiting = {});

std::filesystem::path peersFolder();

}  // namespace testsupport
