#pragma once

#include <vector>

#include "Platform/BonjourPublisher.hpp"
#include "Platform/ComputerName.hpp"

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

    // With a name source, that is the host name; without one, `hostName` is.
    explicit InMemoryBonjourPublisher(std::shared_ptr<const ComputerName> computerName = nullptr)
        : computerName_(std::move(computerName)) {}

    std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                 ChangeHandler handler) override;
    std::optional<std::string> localizedHostName() const override {
        return computerName_ ? computerName_->localizedName() : hostName;
    }

    // Live registrations, oldest first.
    std::vector<std::shared_ptr<Entry>> live() const;
    std::shared_ptr<Entry> latest() const { return entries_.empty() ? nullptr : entries_.back(); }
    // Reports a change on the newest live registration.
    void report(BonjourRegistrationChange change);

    std::optional<std::string> hostName = "Studio";

private:
    std::shared_ptr<const ComputerName> computerName_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform
