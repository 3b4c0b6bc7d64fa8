#pragma once

#include <algorithm>
#include <functional>
#include <optional>

#include "Base/ActivityTimer.hpp"

namespace orvanta {

// Passes a changing value on only when it changes and at most once per interval; the newest
// value offered within the interval is published when it ends.
template <typename Value>
class BluetoothRSSIPublisher {
public:
    BluetoothRSSIPublisher(base::ControlTimeSource& clock, double interval,
                           std::function<void(Value)> publish)
        : clock_(clock), timer_(clock), interval_(std::max(0.0, interval)), publish_(std::move(publish)) {}

    void publish(Value value) {
        if (last_ && *last_ == value) {
            // Back at the published value: a deferred publication would only repeat it.
            pending_.reset();
            timer_.cancel();
            return;
        }
        pending_ = std::move(value);
        if (lastPublishedAt_) {
            const double remaining = interval_ - (clock_.uptime() - *lastPublishedAt_);
            if (remaining > 0) {
                if (!timer_.isPending()) timer_.schedule(remaining, [this] { flush(); });
                return;
            }
        }
        flush();
    }

    void flush() {
        timer_.cancel();
        if (!pending_) return;
        Value value = std::move(*pending_);
        pending_.reset();
        if (last_ && *last_ == value) return;
        last_ = value;
        lastPublishedAt_ = clock_.uptime();
        publish_(std::move(value));
    }

    void reset() {
        timer_.cancel();
        pending_.reset();
        last_.reset();
        lastPublishedAt_.reset();
    }

    bool hasPendingFire() const { return timer_.isPending(); }

private:
    base::ControlTimeSource& clock_;
    base::ActivityTimer timer_;
    double interval_;
    std::function<void(Value)> publish_;
    std::optional<Value> last_;
    std::optional<double> lastPublishedAt_;
    std::optional<Value> pending_;
};

}  // namespace orvanta
