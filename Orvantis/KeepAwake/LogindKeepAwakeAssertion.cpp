#include "Orvantis/KeepAwake/LogindKeepAwakeAssertion.hpp"

#include <unistd.h>

#include <utility>

namespace orvanta {

int LogindKeepAwakeAssertion::Bus::inhibit(std::string& refusal) {
    std::lock_guard guard(mutex);
    if (!connection) connection = platform::LogindConnection::open(address);
    if (!connection) {
        refusal = "the system bus cannot be reached";
        return -1;
    }
    auto lock = connection->inhibit("idle", inhibitorName, "Keep-awake is on", "block", &refusal);
    if (!lock) {
        connection.reset();
        return -1;
    }
    refusal.clear();
    return *lock;
}

LogindKeepAwakeAssertion::LogindKeepAwakeAssertion(std::string busAddress) : bus_(std::make_shared<Bus>()) {
    bus_->address = std::move(busAddress);
}

LogindKeepAwakeAssertion::LogindKeepAwakeAssertion(base::MainLoop& loop, std::string busAddress)
    : LogindKeepAwakeAssertion(std::move(busAddress)) {
    loop_ = &loop;
    busThread_ = std::make_unique<base::ThreadPoolQueue>(1);
}

LogindKeepAwakeAssertion::~LogindKeepAwakeAssertion() {
    // The owner releases; a lock still open at destruction would otherwise outlive its owner.
    if (descriptor_ >= 0) ::close(descriptor_);
    alive_.reset();
    // A call still on the bus thread finishes before the thread goes; its answer finds the
    // assertion gone and gives its lock back.
    busThread_.reset();
}

bool LogindKeepAwakeAssertion::acquire() {
    if (isHeld()) return true;
    std::string refusal;
    const int lock = bus_->inhibit(refusal);
    failureReason_ = std::move(refusal);
    if (lock < 0) return false;
    descriptor_ = lock;
    return true;
}

void LogindKeepAwakeAssertion::acquireInBackground(std::function<void(bool)> completion) {
    if (isHeld() || !loop_) return completion(acquire());
    std::weak_ptr<bool> alive = alive_;
    busThread_->submit([this, alive, bus = bus_, loop = loop_, releases = releases_,
                        completion = std::move(completion)]() mutable {
        std::string refusal;
        const int lock = bus->inhibit(refusal);
        loop->post([this, alive, lock, releases, refusal = std::move(refusal),
                    completion = std::move(completion)]() mutable {
            if (alive.expired()) {
                if (lock >= 0) ::close(lock);
                return;
            }
            failureReason_ = std::move(refusal);
            // Given back meanwhile, or taken by another call: this lock is not needed.
            if (lock >= 0 && (releases != releases_ || descriptor_ >= 0))
                ::close(lock);
            else if (lock >= 0)
                descriptor_ = lock;
            completion(lock >= 0 && releases == releases_);
        });
    });
}

void LogindKeepAwakeAssertion::releaseInBackground(std::function<void(bool)> completion) {
    if (!loop_) return completion(release());
    ++releases_;
    const int descriptor = std::exchange(descriptor_, -1);
    std::weak_ptr<bool> alive = alive_;
    busThread_->submit([alive, descriptor, loop = loop_, completion = std::move(completion)]() mutable {
        if (descriptor >= 0) ::close(descriptor);
        loop->post([alive, completion = std::move(completion)] {
            if (!alive.expired()) completion(true);
        });
    });
}

bool LogindKeepAwakeAssertion::release() {
    ++releases_;
    if (descriptor_ < 0) return true;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // Closing gives the lock back; even an interrupted close releases the descriptor on Linux.
    ::close(descriptor);
    return true;
}

}  // namespace orvanta
