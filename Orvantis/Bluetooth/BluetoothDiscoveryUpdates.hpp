#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Base/ActivityTimer.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

// Gathers the advertisements of listed picker devices into one batch, handed over 0.25 s after
// the batch's first advertisement, so a busy radio updates the list at most four times a second.
class BluetoothDiscoveryUpdates {
public:
    struct Sample {
        std::int64_t rssi = 0;
        std::optional<std::string> name;

        bool operator==(const Sample&) const = default;
    };
    using Batch = std::map<base::Uuid, Sample>;

    static constexpr double batchDelay = 0.25;

    BluetoothDiscoveryUpdates(base::ControlTimeSource& clock, std::function<void(Batch)> publish)
        : timer_(clock), publish_(std::move(publish)) {}

    void record(const base::Uuid& id, std::int64_t rssi, std::optional<std::string> name);
    void flush();
    void reset();

private:
    base::ActivityTimer timer_;
    Batch pending_;
    std::function<void(Batch)> publish_;
};

}  // namespace orvanta
