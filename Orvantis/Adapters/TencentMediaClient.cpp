// The video player's client: target validation, play, pause and toggle by the player's "qqlive"
// URL commands, and the one-shot completion that every URL open ends in.
#include "Orvantis/Adapters/TencentMediaClient.hpp"

namespace orvanta {
namespace {

std::optional<std::string> tencentControlURL(MediaAction action) {
    switch (action) {
        case MediaAction::toggle: return "qqlive://toggle/";
        case MediaAction::play: return "qqlive://resume/";
        case MediaAction::pause: return "qqlive://pause/";
        default: return std::nullopt;
    }
}

std::string tencentQueryValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded.push_back(c);
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

// Armed with the caller's completion until the first finisher (the reply or the time-out) takes
// it; the other finds it spent.
struct TencentMediaClient::URLCompletion {
    std::optional<Completion> completion;
    double sentAt = 0;
    std::shared_ptr<TencentURLHandover> handover = std::make_shared<TencentURLHandover>();

    bool isSpent() const { return !completion.has_value(); }
    void finish(YoukuControlResult result) {
        if (!completion) return;
        auto taken = std::move(*completion);
        completion.reset();
        taken(std::move(result));
    }
};

std::string tencentEpisodePlayURL(const TencentEpisodeID& id) {
    return "qqlive://com.tencent.tenvideo.play/vod?cid=" + tencentQueryValue(id.cid) +
           "&vid=" + tencentQueryValue(id.vid) + "&startat=0&forbidNewTab=1";
}

TencentMediaClient::TencentMediaClient(Dependencies dependencies)
    : loop_(dependencies.loop),
      access_(std::move(dependencies.access)),
      episodes_(std::move(dependencies.episodes)),
      now_(std::move(dependencies.now)),
      remoteControlEnabled_(std::move(dependencies.remoteControlEnabled)) {}

TencentMediaClient::~TencentMediaClient() = default;

std::expected<void, TencentControlIssue> TencentMediaClient::judgeTarget(const TencentMediaTarget& target,
                                                                         const TencentTargetCheck& check) {
    if (check.running.size() != 1 || check.running.front() != target.pid) {
        return std::unexpected(TencentControlIssue::targetChanged);
    }
    if (!check.current || *check.current != target)
        return std::unexpected(TencentControlIssue::targetChanged);
    if (target.bundleID != tencentBundleIdentifier || !target.hasFileLocation() ||
        !target.registersControlScheme) {
        return std::unexpected(TencentControlIssue::unsupported);
    }
    return {};
}

void TencentMediaClient::judgeThen(const TencentMediaTarget& target, std::function<void(Verdict)> judged) {
    std::weak_ptr<bool> alive = alive_;
    access_->checkTarget(target.pid, [alive, target, judged = std::move(judged)](TencentTargetCheck check) {
        if (!alive.expired()) judged(judgeTarget(target, check));
    });
}

void TencentMediaClient::validateThen(const TencentMediaTarget& target, Completion completion,
                                      std::function<void(Completion)> onValid) {
    judgeThen(target,
              [completion = std::move(completion), onValid = std::move(onValid)](Verdict valid) mutable {
                  if (!valid) {
                      return completion(
                          YoukuControlResult::rejected(std::string(tencentControlIssueCode(valid.error()))));
                  }
                  onValid(std::move(completion));
              });
}

void TencentMediaClient::sendControl(MediaAction action, const TencentMediaTarget& target,
                                     std::function<void(YoukuControlResult, bool)> completion) {
    Completion done = [completion = std::move(completion)](YoukuControlResult result) {
        completion(std::move(result), false);
    };
    if (action == MediaAction::next || action == MediaAction::previous) {
        navigateEpisode(action, target, std::move(done));
        return;
    }
    // Any play, pause or toggle ends what the readback knows of the last episode command, also
    // one that is refused below.
    lastEpisode_.reset();
    const auto url = tencentControlURL(action);
    if (!url) return done(YoukuControlResult::rejected("MEDIA_UNSUPPORTED"));
    // The phone's time-out runs from here: the check of the player takes a trip to the access's
    // thread, which may still be busy with an earlier open. What has not reached the desktop when
    // the time runs out is dropped, so the phone's answer is the last word on this control.
    auto holder = armedCompletion(std::move(done), now_(), std::nullopt);
    validateThen(
        target, [holder](YoukuControlResult result) { holder->finish(std::move(result)); },
        [this, url = *url, target, holder](Completion) {
            if (holder->isSpent()) return;
            if (!remoteControlEnabled_()) {
                return holder->finish(YoukuControlResult::rejected(
                    std::string(tencentControlIssueCode(TencentControlIssue::disabled))));
            }
            holder->sentAt = now_();
            openArmed(url, target, std::nullopt, holder);
        });
}

std::shared_ptr<TencentMediaClient::URLCompletion> TencentMediaClient::armedCompletion(
    Completion completion, double sentAt, std::optional<TencentEpisodeTransition> transition) {
    auto holder = std::make_shared<URLCompletion>();
    holder->completion = std::move(completion);
    holder->sentAt = sentAt;
    std::weak_ptr<bool> alive = alive_;
    // The time-out holds the holder, so it runs even when the client is gone by then.
    loop_.callAfter(timeout, [this, alive, holder, transition = std::move(transition)] {
        if (holder->isSpent()) return;
        if (!holder->handover->expire()) return holder->finish(YoukuControlResult::uncertain(holder->sentAt));
        // Never handed to the desktop, and now it never will be: nothing was sent.
        if (!alive.expired()) forgetPendingEpisode(transition);
        holder->finish(YoukuControlResult::rejected("MEDIA_SEND_FAILED"));
    });
    return holder;
}

void TencentMediaClient::openTimed(const std::string& url, const TencentMediaTarget& target,
                                   TencentEpisodeTransition transition, Completion completion) {
    openArmed(url, target, transition, armedCompletion(std::move(completion), transition.sentAt, transition));
}

void TencentMediaClient::openArmed(const std::string& url, const TencentMediaTarget& target,
                                   std::optional<TencentEpisodeTransition> transition,
                                   std::shared_ptr<URLCompletion> holder) {
    std::weak_ptr<bool> alive = alive_;
    access_->open(url, target, holder->handover,
                  [this, alive, holder, transition, target](TencentURLReply reply) {
                      if (alive.expired()) return;
                      mapURLReply(reply, holder, transition, target);
                  });
}

void TencentMediaClient::forgetPendingEpisode(const std::optional<TencentEpisodeTransition>& transition) {
    if (transition && pendingEpisode_ && pendingEpisode_->value.sentAt == transition->sentAt) {
        pendingEpisode_.reset();
    }
}

void TencentMediaClient::mapURLReply(const TencentURLReply& reply,
                                     const std::shared_ptr<URLCompletion>& holder,
                                     const std::optional<TencentEpisodeTransition>& transition,
                                     const TencentMediaTarget& target) {
    // A reply after the time-out changes nothing, not even a pending episode command.
    if (holder->isSpent()) return;
    if (!reply.delivered) {
        forgetPendingEpisode(transition);
        holder->finish(YoukuControlResult::rejected("MEDIA_SEND_FAILED"));
        return;
    }
    if (*reply.delivered != target)
        return holder->finish(YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
    // Checked once more after the desktop answered; the time-out still runs meanwhile.
    access_->checkTarget(target.pid, [holder, target](TencentTargetCheck check) {
        if (judgeTarget(target, check)) {
            holder->finish(YoukuControlResult::sent(holder->sentAt));
        } else {
            holder->finish(YoukuControlResult::rejected("MEDIA_TARGET_CHANGED"));
        }
    });
}

}  // namespace orvanta
