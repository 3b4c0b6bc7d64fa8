/*
 * Keeps weak references to everything living on the transport's context, and at shutdown closes
 * whichever are still alive there.
 */
#include "Platform/Linux/LinuxTransportRuntime.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace platform {

void LinuxTransportRuntime::track(std::weak_ptr<LinuxTransportObject> object) {
    std::lock_guard lock(mutex_);
    if (objects_.size() >= sweepAt_) {
        std::erase_if(objects_, [](const auto& weak) { return weak.expired(); });
        // With 100 survivors the next sweep waits for 200 entries, with 10 for 64.
        sweepAt_ = std::max<std::size_t>(64, 2 * objects_.size());
    }
    objects_.push_back(std::move(object));
}

void LinuxTransportRuntime::shutdown() {
    boost::asio::post(context_, [this] {
        std::vector<std::weak_ptr<LinuxTransportObject>> objects;
        {
            std::lock_guard lock(mutex_);
            objects.swap(objects_);
        }
        for (auto& weak : objects) {
            if (auto object = weak.lock()) object->closeNow();
        }
    });
    // The posted closing still runs, since queued work alone keeps the context going.
    work_.reset();
}

}  // namespace platform
