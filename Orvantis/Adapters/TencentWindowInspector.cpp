/*
 * Remembers which standard windows a process shows and later compares them with a fresh reading.
 * Capturing stores the window identities under a random token; a match takes that token out and
 * may read the windows again, and a discard only frees it. The work runs as tasks on one queue,
 * which hold the shared state themselves, and answers are posted to the main loop. Since full
 * storage refuses new captures, each token needs one of the two.
 */
#include "Orvantis/Adapters/TencentWindowInspector.hpp"

#include <algorithm>
#include <expected>

namespace orvanta {
namespace {

// The standard windows of a process without repeats, or why they could not be read.
std::expected<std::vector<std::string>, std::string> readStandardWindows(platform::ApplicationWindows& source,
                                                                         std::int32_t pid) {
    using Kind = platform::ApplicationWindowsError::Kind;
    const auto listed = source.windows(pid, TencentWindowInspector::maximumWindows);
    if (!listed) {
        switch (listed.error().kind) {
            case Kind::notPermitted: return std::unexpected("accessibilityPermission");
            case Kind::listFailed:
                return std::unexpected("windowsReadFailed:" + std::to_string(listed.error().code));
            case Kind::malformed: return std::unexpected("windowsMalformed");
            case Kind::roleFailed:
                return std::unexpected("windowSubroleReadFailed:" + std::to_string(listed.error().code));
        }
    }
    std::vector<std::string> kept;
    for (const auto& window : *listed) {
        if (window.standard != true) continue;
        if (std::find(kept.begin(), kept.end(), window.identity) == kept.end())
            kept.push_back(window.identity);
    }
    // The number is that of all listed windows, so three windows with none standard give
    // "noStandardWindow:3".
    if (kept.empty()) return std::unexpected("noStandardWindow:" + std::to_string(listed->size()));
    return kept;
}

}  // namespace

TencentWindowInspector::TencentWindowInspector(base::MainLoop& loop,
                                               std::shared_ptr<platform::ApplicationWindows> windows,
                                               std::shared_ptr<base::BackgroundQueue> queue)
    : loop_(loop), state_(std::make_shared<State>(State{std::move(windows), {}})), queue_(std::move(queue)) {}

TencentWindowInspector::~TencentWindowInspector() = default;

void TencentWindowInspector::capture(std::int32_t pid, std::function<void(TencentWindowCapture)> completion) {
    queue_->submit([&loop = loop_, state = state_, alive = std::weak_ptr<bool>(alive_), pid, completion] {
        TencentWindowCapture answer;
        // Checked before the windows are read: with 16 captures held the answer is busy and has no
        // token.
        if (state->captures.size() >= maximumCaptures) {
            answer.issue = "windowInspectionBusy";
        } else if (auto windows = readStandardWindows(*state->windows, pid); !windows) {
            answer.issue = windows.error();
        } else {
            const auto token = base::Uuid::random();
            answer = {token, static_cast<int>(windows->size()), "windowsReady"};
            state->captures[token] = Held{pid, std::move(*windows)};
        }
        // The task may outlive the inspector; then the weak pointer has expired and the answer is
        // dropped. The main loop is held by reference and must outlive the queued tasks.
        loop.post([alive, answer, completion] {
            if (!alive.expired()) completion(answer);
        });
    });
}

void TencentWindowInspector::matches(const base::Uuid& token, std::int32_t pid,
                                     std::function<void(bool)> completion) {
    queue_->submit([&loop = loop_, state = state_, alive = std::weak_ptr<bool>(alive_), token, pid,
                    completion] {
        bool same = false;
        const auto held = state->captures.find(token);
        if (held != state->captures.end()) {
            const auto captured = std::move(held->second);
            // Removed before the process is compared, so a token is spent even on a wrong process
            // or a failed read.
            state->captures.erase(held);
            if (captured.pid == pid) {
                const auto fresh = readStandardWindows(*state->windows, pid);
                // Neither list has repeats, so equal size and every captured window found again
                // mean the same set in any order: {a, b} matches {b, a} but not {a, b, c}.
                same = fresh && fresh->size() == captured.windows.size() &&
                       std::all_of(captured.windows.begin(), captured.windows.end(),
                                   [&](const std::string& window) {
                                       return std::find(fresh->begin(), fresh->end(), window) != fresh->end();
                                   });
            }
        }
        loop.post([alive, same, completion] {
            if (!alive.expired()) completion(same);
        });
    });
}

void TencentWindowInspector::discard(const base::Uuid& token) {
    queue_->submit([state = state_, token] { state->captures.erase(token); });
}

}  // namespace orvanta
