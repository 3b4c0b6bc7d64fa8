#pragma once

// A Wayland socket whose server misbehaves as a hung or dying compositor does, for programs that
// must not wait on their display: it takes every connection and then never answers, closes each at
// once, or answers round trips on the first connection only and falls silent for every later one.

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace testsupport {

class BrokenCompositor {
public:
    enum class Manner { silent, closesAtOnce, answersFirstConnectionOnly };

    BrokenCompositor(std::filesystem::path socket, Manner manner);
    ~BrokenCompositor();
    BrokenCompositor(const BrokenCompositor&) = delete;
    BrokenCompositor& operator=(const BrokenCompositor&) = delete;

    bool listening() const { return listener_ >= 0; }
    const std::filesystem::path& socket() const { return socket_; }
    // Connections taken so far.
    int connections() const { return connections_; }

private:
    void serve();
    // Answers every `sync` in what `client` sent; false once the client is gone.
    bool answerRoundTrips(int client, std::vector<unsigned char>& pending);

    std::filesystem::path socket_;
    Manner manner_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::thread server_;
};

}  // namespace testsupport
