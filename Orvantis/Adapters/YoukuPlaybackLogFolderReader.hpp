#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Base/Uuid.hpp"
#include "Orvantis/Adapters/YoukuAccessibilityClient.hpp"
#include "Orvantis/Adapters/YoukuPlaybackAccess.hpp"
#include "Orvantis/Adapters/YoukuPlaybackWindowGate.hpp"

namespace orvanta {

// Reads the player's play log from the granted folder, or the default one, for a single stable
// player window: one read at a time on its own worker thread, every request answered once on
// the main loop, at the latest a second after it was let through. Evidence is handed out only
// when the player still shows the same window and the line is at most three seconds old.
class YoukuPlaybackLogFolderReader final : public YoukuPlaybackLogReader {
public:
    using ReadEvidence = std::function<std::expected<std::optional<YoukuPlaybackEvidence>, std::error_code>(
        const std::filesystem::path& folder, std::int32_t processIdentifier, double launchedAt)>;

    struct Collaborators {
        base::MainLoop& loop;
        YoukuPlaybackAccess& access;
        // Asked on the worker only: they may block.
        platform::DesktopApplications& applications;
        // Confirms the window before evidence is handed out.
        YoukuAccessibilityClient& client;
        std::function<double()> wallTime;
        // The reads' own worker thread, drained before the reader goes away.
        std::unique_ptr<base::BackgroundQueue> queue;
        ReadEvidence read{};
        // The folder read when none was chosen.
        std::function<std::filesystem::path()> defaultFolder{};
    };

    static constexpr double answerDeadline = 1.0;
    static constexpr double evidenceMaximumAge = 3.0;

    explicit YoukuPlaybackLogFolderReader(Collaborators collaborators);
    ~YoukuPlaybackLogFolderReader() override;

    void requestPlaybackEvidence(const platform::RunningApplication& application, const YoukuWindowInfo& info,
                                 std::function<void(std::optional<YoukuPlaybackEvidence>)> callback) override;

    bool busy() const { return busy_; }
    const YoukuPlaybackWindowGate& gate() const { return gate_; }

    // Whether a read error means the folder may not be read.
    static bool isAccessDenied(const std::error_code& error);

private:
    struct Request;
    struct ReadResult {
        std::optional<YoukuPlaybackEvidence> evidence{};
        std::optional<std::vector<std::uint8_t>> renewedBookmark{};
        bool accessFailed = false;
        bool terminated = false;
        // The player as it runs now, when it still does under the same process.
        std::optional<platform::RunningApplication> current{};
    };

    static ReadResult performRead(const Collaborators& c, const Request& request);
    void finishRead(std::shared_ptr<Request> request, ReadResult result);
    void confirmWindow(std::shared_ptr<Request> request, YoukuPlaybackEvidence evidence,
                       const YoukuWindowInfo& info);
    void expire(const base::Uuid& id);

    Collaborators c_;
    bool busy_ = false;
    std::optional<base::Uuid> pendingID_{};
    std::shared_ptr<Request> pending_{};
    YoukuPlaybackWindowGate gate_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
