// The episode access: one inspection reads the player's log twice around the catalog's answer,
// between a window capture and its match, and re-checks after each wait that the player is still
// the one instance it set out to inspect.
#include "Orvantis/Adapters/SystemTencentEpisodeAccess.hpp"

namespace orvanta {
namespace {

// The switch has no default, so a compiler can warn when a state is added; the last return covers
// a value outside the listed ones.
std::string_view episodeStateWord(MediaPlaybackState state) {
    switch (state) {
        case MediaPlaybackState::playing: return "playing";
        case MediaPlaybackState::paused: return "paused";
        case MediaPlaybackState::unknown: return "unknown";
        case MediaPlaybackState::unavailable: return "unavailable";
    }
    return "unknown";
}

}  // namespace

// The previous episode needs only a unique number on the page, while the next must also carry the
// id in entry.next. For entry 5 on a page with 4, 5 and 6, a matching id for 6 gives both
// neighbours; if the log named another id, or none, the context has 4 as previous and no next.
std::optional<TencentEpisodeContext> makeTencentEpisodeContext(const TencentPlaybackEntry& entry,
                                                               const TencentEpisodePage& page) {
    const auto current = uniqueTencentEpisode(entry.number, page.episodes);
    if (!current || current->id != entry.id) return std::nullopt;
    TencentEpisodeContext context{entry, *current, uniqueTencentEpisode(entry.number - 1, page.episodes),
                                  std::nullopt};
    const auto candidate = uniqueTencentEpisode(entry.number + 1, page.episodes);
    if (candidate && entry.next && *entry.next == candidate->id) context.next = candidate;
    return context;
}

// One episode inspection's state across its waits.
struct SystemTencentEpisodeAccess::Sample {
    // Held by value, since the caller's reference may be gone before the waits are over.
    TencentMediaTarget target;
    // Runs once when the inspection ends, and not at all if the access is destroyed during a wait.
    std::function<void(std::optional<TencentEpisodeSample>)> completion;
    // Its token stands for the captured window until finishSample discards it.
    TencentWindowCapture capture;
    // Set before sampleAfterFirstRead runs; that step and the next dereference it without a test.
    std::optional<TencentPlaybackEvidence> first;
    // Stays empty when the first read yields no entry, because no lookup is made then.
    std::optional<TencentEpisodeCatalog::Answer> catalog;
};

SystemTencentEpisodeAccess::SystemTencentEpisodeAccess(std::shared_ptr<TencentURLAccess> applications,
                                                       std::unique_ptr<TencentWindowInspecting> windows,
                                                       std::unique_ptr<TencentJournalReading> journal,
                                                       std::unique_ptr<TencentEpisodeCatalog> catalog)
    : applications_(std::move(applications)),
      windows_(std::move(windows)),
      journal_(std::move(journal)),
      catalog_(std::move(catalog)) {}

SystemTencentEpisodeAccess::~SystemTencentEpisodeAccess() = default;

// The process is resolved afresh and compared with the whole target, since an equal pid alone
// could belong to a later process.
bool SystemTencentEpisodeAccess::isCurrentTencentTarget(const TencentMediaTarget& target) {
    const auto resolved = applications_->target(target.pid);
    if (!resolved || *resolved != target) return false;
    // A second running instance makes every target not current.
    const auto running = applications_->runningProcessIDs();
    return running.size() == 1 && running.front() == target.pid;
}

// The test of alive comes right before next, so a callback given to this method may use its
// captured access without testing again, as episodeSample and verifiedEvidence do. Callbacks given
// to the window inspector or the log reader have no such cover and must test for themselves.
void SystemTencentEpisodeAccess::whenCurrent(const TencentMediaTarget& target,
                                             std::function<void(bool)> next) {
    std::weak_ptr<bool> alive = alive_;
    // A second running instance makes every target not current; the check names the target
    // only where its process is the one instance.
    applications_->checkTarget(target.pid, [alive, target, next = std::move(next)](TencentTargetCheck check) {
        if (alive.expired()) return;
        next(check.current && *check.current == target);
    });
}

// Only a change is logged: the outcomes A, A, B, A write three lines. Repeated inspections with a
// steady result thus stay quiet.
void SystemTencentEpisodeAccess::recordDiagnostic(const std::string& text) {
    if (lastDiagnostic_ == text) return;
    lastDiagnostic_ = text;
    logger_.notice("inspection={}", base::pub(text));
}

// The target is checked again after the match because the player may quit, or a second instance
// start, while the match is under way. The token is not discarded here on any outcome; that stays
// with the caller.
void SystemTencentEpisodeAccess::confirmStillCurrent(const TencentMediaTarget& target,
                                                     const base::Uuid& token,
                                                     std::function<void(bool)> completion) {
    whenCurrent(target, [this, alive = std::weak_ptr(alive_), target, token,
                         completion = std::move(completion)](bool current) mutable {
        if (!current) return completion(false);
        windows_->matches(token, target.pid,
                          [this, alive, target, completion = std::move(completion)](bool same) mutable {
                              if (alive.expired()) return;
                              if (!same) return completion(false);
                              whenCurrent(target, std::move(completion));
                          });
    });
}

// The steps run as startSample, sampleAfterFirstRead, sampleAfterSecondRead, finishSample, each
// started by the answer to the wait before it. A lost process, window or log read answers nullopt,
// but a catalog without a usable page still gives a sample, with its evidence and no context.
void SystemTencentEpisodeAccess::episodeSample(
    const TencentMediaTarget& target, std::function<void(std::optional<TencentEpisodeSample>)> completion) {
    whenCurrent(target, [this, target, completion = std::move(completion)](bool current) mutable {
        if (!current) {
            recordDiagnostic("processChanged");
            return completion(std::nullopt);
        }
        startSample(target, std::move(completion));
    });
}

void SystemTencentEpisodeAccess::startSample(
    const TencentMediaTarget& target, std::function<void(std::optional<TencentEpisodeSample>)> completion) {
    // The sample is owned by whichever callback is waiting, not by a member, so inspections can
    // overlap without mixing their state, and a sample is freed with its last callback.
    auto sample = std::make_shared<Sample>(Sample{target, std::move(completion), {}, {}, {}});
    std::weak_ptr<bool> alive = alive_;
    windows_->capture(target.pid, [this, alive, sample](TencentWindowCapture capture) {
        if (alive.expired()) return;
        sample->capture = std::move(capture);
        // Without a token there is no window to discard, so the completion is called directly.
        // Past this point each ending that answers must go through finishSample, or the capture
        // would be left behind.
        if (!sample->capture.token) {
            recordDiagnostic(sample->capture.issue);
            return sample->completion(std::nullopt);
        }
        journal_->evidence(sample->target,
                           [this, alive, sample](std::optional<TencentPlaybackEvidence> first) {
                               if (alive.expired()) return;
                               if (!first) {
                                   recordDiagnostic("journalUnavailable");
                                   return finishSample(sample, std::nullopt);
                               }
                               sample->first = std::move(first);
                               sampleAfterFirstRead(sample);
                           });
    });
}

// The lookup answers in place, between the two log reads, so the second read can show whether
// playback moved on meanwhile. A first read without an entry skips the lookup but does not end the
// inspection.
void SystemTencentEpisodeAccess::sampleAfterFirstRead(std::shared_ptr<Sample> sample) {
    if (const auto entry = TencentPlaybackEntry::fromEvidence(*sample->first))
        sample->catalog = catalog_->lookup(*entry);
    std::weak_ptr<bool> alive = alive_;
    journal_->evidence(sample->target, [this, alive, sample](std::optional<TencentPlaybackEvidence> second) {
        if (alive.expired()) return;
        sampleAfterSecondRead(sample, std::move(second));
    });
}

// Needs both the first evidence and the token to be set. If the two reads are not the same
// playback, the catalog's answer may belong to another episode, so the whole sample is given up.
void SystemTencentEpisodeAccess::sampleAfterSecondRead(std::shared_ptr<Sample> sample,
                                                       std::optional<TencentPlaybackEvidence> second) {
    if (!second || !second->isSamePlayback(*sample->first)) {
        recordDiagnostic("playbackChanged");
        return finishSample(sample, std::nullopt);
    }
    std::weak_ptr<bool> alive = alive_;
    confirmStillCurrent(
        sample->target, *sample->capture.token,
        [this, alive, sample, second = std::move(*second)](bool current) {
            if (alive.expired()) return;
            if (!current) {
                recordDiagnostic("windowOrProcessChanged");
                return finishSample(sample, std::nullopt);
            }
            // The catalog was asked with the first read's entry; the context rests
            // on the second's.
            const auto entry = TencentPlaybackEntry::fromEvidence(second);
            // Stays empty if the second read has no entry, no page came, or the page does not fit
            // the entry. None of these stops the sample.
            std::optional<TencentEpisodeContext> context;
            if (entry && sample->catalog && sample->catalog->page) {
                context = makeTencentEpisodeContext(*entry, *sample->catalog->page);
            }
            // The first reason that applies wins. catalogMismatch covers an answer with no status
            // whose page could not place the entry, and also the case where only the second read
            // had an entry, so nothing was looked up.
            std::string status;
            if (context) {
                status = context->navigationSummary();
            } else if (!entry) {
                status = "noNumberedEpisode";
            } else if (!sample->catalog || !sample->catalog->status) {
                status = "catalogMismatch";
            } else {
                status = *sample->catalog->status;
            }
            // A paused film without a number, with two windows counted, gives "state=paused
            // windows=2 noNumberedEpisode".
            recordDiagnostic("state=" + std::string(episodeStateWord(second.state)) +
                             " windows=" + std::to_string(sample->capture.count) + " " + status);
            // The words chosen above serve the log alone. The client gets the catalog's own
            // status, or none, whether or not there is a context.
            auto navigationStatus = sample->catalog ? sample->catalog->status : std::optional<std::string>{};
            finishSample(sample,
                         TencentEpisodeSample{second, std::move(context), std::move(navigationStatus)});
        });
}

// The window is discarded before the completion runs, and no member is used after it, so the
// completion may start another inspection or destroy this access. Taking the sample by value keeps
// the running completion alive meanwhile.
void SystemTencentEpisodeAccess::finishSample(std::shared_ptr<Sample> sample,
                                              std::optional<TencentEpisodeSample> answer) {
    if (sample->capture.token) windows_->discard(*sample->capture.token);
    sample->completion(std::move(answer));
}

// Failures here record no diagnostic, so lastDiagnostic_ goes on describing the latest episode
// inspection.
void SystemTencentEpisodeAccess::verifiedEvidence(
    const TencentMediaTarget& target,
    std::function<void(std::optional<TencentPlaybackEvidence>)> completion) {
    whenCurrent(target, [this, target, completion = std::move(completion)](bool current) mutable {
        if (!current) return completion(std::nullopt);
        captureEvidence(target, std::move(completion));
    });
}

// Reads the log once, since no catalog answer has to be tied to it. Each path that answers after a
// successful capture discards the token once, before its completion.
void SystemTencentEpisodeAccess::captureEvidence(
    const TencentMediaTarget& target,
    std::function<void(std::optional<TencentPlaybackEvidence>)> completion) {
    std::weak_ptr<bool> alive = alive_;
    windows_->capture(target.pid, [this, alive, target,
                                   completion = std::move(completion)](TencentWindowCapture capture) mutable {
        if (alive.expired()) return;
        if (!capture.token) return completion(std::nullopt);
        const auto token = *capture.token;
        journal_->evidence(target, [this, alive, target, token, completion = std::move(completion)](
                                       std::optional<TencentPlaybackEvidence> evidence) mutable {
            if (alive.expired()) return;
            if (!evidence) {
                windows_->discard(token);
                return completion(std::nullopt);
            }
            confirmStillCurrent(target, token,
                                [this, alive, token, evidence = std::move(evidence),
                                 completion = std::move(completion)](bool current) {
                                    if (alive.expired()) return;
                                    windows_->discard(token);
                                    // The evidence was read before the last checks, so it is given
                                    // out only if the process and the window both passed them.
                                    completion(current ? evidence : std::nullopt);
                                });
        });
    });
}

}  // namespace orvanta
