/*
 * Stands in for the system's view of this application's running copies. A test adds processes and
 * sets their exit and lock state; the code under test reads these and asks for activations, which
 * are only recorded and change no other state.
 */
#pragma once

#include <map>
#include <vector>

#include "Platform/RunningApplications.hpp"

namespace platform {

// A scripted process list that records every activation.
class SimulatedRunningApplications final : public RunningApplications {
public:
    void add(std::int32_t processIdentifier, bool exited = false);
    void setExited(std::int32_t processIdentifier, bool exited = true);

    std::vector<std::int32_t> instancesOfThisApplication() const override;
    bool hasExited(std::int32_t processIdentifier) const override;
    // Repeated activations of one process are each kept, in call order, whether or not it is
    // listed.
    void activate(std::int32_t processIdentifier) override { activations_.push_back(processIdentifier); }
    // Unknown (nullopt) for every copy until told.
    std::optional<bool> holdsLock(std::int32_t processIdentifier,
                                  const std::filesystem::path&) const override;
    void setHoldsLock(std::int32_t processIdentifier, bool holds) { lockHolders_[processIdentifier] = holds; }

    const std::vector<std::int32_t>& activations() const { return activations_; }

private:
    std::vector<std::int32_t> order_;
    std::map<std::int32_t, bool> exited_;
    std::vector<std::int32_t> activations_;
    // A missing key means unknown, which is different from a stored false.
    std::map<std::int32_t, bool> lockHolders_;
};

}  // namespace platform
