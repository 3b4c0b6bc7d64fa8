#pragma once

#include <vector>

#include "Platform/BonjourPublisher.hpp"

namespace platform {

// Keeps published services in memory; tests report registration changes themselves.
class InMemoryBonjourPublisher final : public BonjourPublisher {
public:
    struct Entry {
        BonjourService service;
        ChangeHandler handler;
        bool cancelled = false;
        int updates = 0;
    };

    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                 ChangeHandler handler) override;
    std::optional<std::string> localizedHostName() const override { return hostName; }

    // Live registrations, oldest first.
    std::vector<std::shared_ptr<Entry>> live() const;
    std::shared_ptr<Entry> latest() const { return entries_.empty() ? nullptr : entries_.back(); }
    // Reports a change on the newest live registration.
    void report(BonjourRegistrationChange change);

    std::optional<std::string> hostName = "Studio";

private:
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform
