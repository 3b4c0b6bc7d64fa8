/*
 * Publishing creates one shared entry, held by both the publisher's list and the returned
 * registration. The registration writes updates and cancellation into it, and the publisher reads
 * them there to pick the live entries. Cancelled entries stay in the list, so their last service
 * and update count remain readable.
 */
#include "Platform/Simulated/InMemoryBonjourPublisher.hpp"

namespace platform {

namespace {

class InMemoryRegistration final : public BonjourRegistration {
public:
    explicit InMemoryRegistration(std::shared_ptr<InMemoryBonjourPublisher::Entry> entry)
        : entry_(std::move(entry)) {}
    ~InMemoryRegistration() override { cancel(); }

    void update(const BonjourService& service) override {
        if (entry_->cancelled) return;
        entry_->service = service;
        ++entry_->updates;
    }
    void cancel() override {
        entry_->cancelled = true;
        // Releases whatever the handler captured, even while the entry itself lives on in the
        // list.
        entry_->handler = nullptr;
    }

private:
    std::shared_ptr<InMemoryBonjourPublisher::Entry> entry_;
};

}  // namespace

std::unique_ptr<BonjourRegistration> InMemoryBonjourPublisher::publish(const BonjourService& service,
                                                                       ChangeHandler handler) {
    auto entry = std::make_shared<Entry>(Entry{service, std::move(handler)});
    entries_.push_back(entry);
    return std::make_unique<InMemoryRegistration>(entry);
}

std::vector<std::shared_ptr<InMemoryBonjourPublisher::Entry>> InMemoryBonjourPublisher::live() const {
    std::vector<std::shared_ptr<Entry>> found;
    for (const auto& entry : entries_) {
        if (!entry->cancelled) found.push_back(entry);
    }
    return found;
}

void InMemoryBonjourPublisher::report(BonjourRegistrationChange change) {
    const auto entries = live();
    // If the newest live entry has no handler, older ones are not tried.
    if (entries.empty() || !entries.back()->handler) return;
    // Calls a copy, because the handler may cancel its own registration and so clear the stored
    // one while running.
    auto handler = entries.back()->handler;
    handler(change);
}

}  // namespace platform
