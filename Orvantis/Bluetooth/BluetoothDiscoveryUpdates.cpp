#include "Orvantis/Bluetooth/BluetoothDiscoveryUpdates.hpp"

namespace orvanta {

void BluetoothDiscoveryUpdates::record(const base::Uuid& id, std::int64_t rssi,
                                       std::optional<std::string> name) {
    // An advertisement without a name does not forget the name an earlier one of the batch gave.
    if (!name || name->empty()) {
        auto earlier = pending_.find(id);
        name = earlier != pending_.end() ? earlier->second.name : std::nullopt;
    }
    pending_[id] = Sample{rssi, std::move(name)};
    // Later records join the batch without moving its hand-over.
    if (timer_.isPending()) return;
    timer_.schedule(batchDelay, [this] { flush(); });
}

void BluetoothDiscoveryUpdates::flush() {
    Batch taken = std::move(pending_);
    pending_.clear();
    publish_(std::move(taken));
}

void BluetoothDiscoveryUpdates::reset() {
    timer_.cancel();
    pending_.clear();
}

}  // namespace orvanta
