/*
 * Passes frame ticks to the scheduler while holding at most one pending, with the mutex guarding
 * the delivery and both generations.
 */
#include "Orvantis/Pointer/PointerFrameTickBridge.hpp"

namespace orvanta {

void PointerFrameTickBridge::activate(std::uint64_t generation, Delivery delivery) {
    std::lock_guard lock(mutex_);
    delivery_ = std::move(delivery);
    activeGeneration_ = generation;
    // Forgets a tick still waiting from the previous run, which would otherwise block the new
    // run's first one.
    pendingGeneration_.reset();
}

void PointerFrameTickBridge::deactivate() {
    std::lock_guard lock(mutex_);
    delivery_ = nullptr;
    activeGeneration_.reset();
    pendingGeneration_.reset();
}

void PointerFrameTickBridge::offer(std::uint64_t generation, const PointerFrameTiming& timing) {
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        if (activeGeneration_ != generation || pendingGeneration_ || !delivery_) return;
        pendingGeneration_ = generation;
        delivery = delivery_;
    }
    // The weak pointer lets a scheduled tick outlive the bridge harmlessly.
    scheduler_([weak = weak_from_this(), generation, timing, delivery = std::move(delivery)] {
        if (auto self = weak.lock()) self->deliverPending(generation, timing, delivery);
    });
}

void PointerFrameTickBridge::deliverPending(std::uint64_t generation, const PointerFrameTiming& timing,
                                            const Delivery& delivery) {
    {
        std::lock_guard lock(mutex_);
        // The run may have stopped or restarted since the tick was scheduled.
        if (activeGeneration_ != generation || pendingGeneration_ != generation) return;
        pendingGeneration_.reset();
    }
    // Called outside the lock, so the delivery may itself call activate or deactivate without
    // deadlocking.
    delivery(timing, generation);
}

}  // namespace orvanta
