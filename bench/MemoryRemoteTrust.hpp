#pragma once

#include <utility>

#include "Tarnwick/RemoteTrustStore.hpp"

namespace bench {

// The TV-remote host's trust kept in memory, for benches that pair remotes beforehand.
class MemoryRemoteTrust final : public tarnwick::RemoteTrustPersistence {
public:
    explicit MemoryRemoteTrust(tarnwick::RemoteTrustSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    tarnwick::RemoteResult<tarnwick::RemoteTrustSnapshot> load() override { return snapshot_; }
    tarnwick::RemoteResult<void> save(const tarnwick::RemoteTrustSnapshot& snapshot) override {
        snapshot_ = snapshot;
        return {};
    }

private:
    tarnwick::RemoteTrustSnapshot snapshot_;
};

}  // namespace bench
