#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Base/Log.hpp"
#include "Orvantis/Adapters/TencentEpisodeAccess.hpp"
#include "Orvantis/Adapters/TencentEpisodeCatalog.hpp"
#include "Orvantis/Adapters/TencentJournalReading.hpp"
#include "Orvantis/Adapters/TencentURLAccess.hpp"
#include "Orvantis/Adapters/TencentWindowInspecting.hpp"

namespace orvanta {

// The playing episode placed between its neighbours on a page: none unless the page names the
// entry's number uniquely with the entry's id; next only when the log announced that very one.
std::optional<TencentEpisodeContext> makeTencentEpisodeContext(const TencentPlaybackEntry& entry,
                                                               const TencentEpisodePage& page);

// Answers the client from the window inspector, the player-log reader and the episode catalog,
// checking after every wait that the player is still the same instance. Main loop only.
class SystemTencentEpisodeAccess final : public TencentEpisodeAccess {
public:
    SystemTencentEpisodeAccess(std::shared_ptr<TencentURLAccess> applications,
                               std::unique_ptr<TencentWindowInspecting> windows,
                               std::unique_ptr<TencentJournalReading> journal,
                               std::unique_ptr<TencentEpisodeCatalog> catalog);
    ~SystemTencentEpisodeAccess() override;

    void episodeSample(const TencentMediaTarget& target,
                       std::function<void(std::optional<TencentEpisodeSample>)> completion) override;
    void verifiedEvidence(const TencentMediaTarget& target,
                          std::function<void(std::optional<TencentPlaybackEvidence>)> completion) override;

    // Still the one running player process, resolving to exactly this target. Blocks on the
    // process table; the inspections ask `whenCurrent` instead.
    bool isCurrentTencentTarget(const TencentMediaTarget& target);
    // The same answer, read where the access reads it; `next` runs on the main loop unless this
    // access is gone by then.
    void whenCurrent(const TencentMediaTarget& target, std::function<void(bool)> next);
    const std::optional<std::string>& lastDiagnostic() const { return lastDiagnostic_; }

private:
    struct Sample;

    void recordDiagnostic(const std::string& text);
    void startSample(const TencentMediaTarget& target,
                     std::function<void(std::optional<TencentEpisodeSample>)> completion);
    void captureEvidence(const TencentMediaTarget& target,
                         std::function<void(std::optional<TencentPlaybackEvidence>)> completion);
    void sampleAfterFirstRead(std::shared_ptr<Sample> sample);
    void sampleAfterSecondRead(std::shared_ptr<Sample> sample, std::optional<TencentPlaybackEvidence> second);
    void finishSample(std::shared_ptr<Sample> sample, std::optional<TencentEpisodeSample> answer);
    // The window match between two currency checks.
    void confirmStillCurrent(const TencentMediaTarget& target, const base::Uuid& token,
                             std::function<void(bool)> completion);

    std::shared_ptr<TencentURLAccess> applications_;
    std::unique_ptr<TencentWindowInspecting> windows_;
    std::unique_ptr<TencentJournalReading> journal_;
    std::unique_ptr<TencentEpisodeCatalog> catalog_;
    base::Logger logger_{"org.velmark.orvanta", "tencent-episodes"};
    std::optional<std::string> lastDiagnostic_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvanta
