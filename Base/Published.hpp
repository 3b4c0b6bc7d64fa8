#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace base {

// Ends a subscription when destroyed or reset. Deliveries already queued are dropped too.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<std::atomic<bool>> active) : active_(std::move(active)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        reset();
        active_ = std::move(other.active_);
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (active_) active_->store(false);
        active_.reset();
    }
    bool isActive() const { return active_ && active_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> active_;
};

// Observable service state. A subscriber receives the current value when it subscribes and then
// every assignment (also an unchanged one), each delivered on the subscriber's own executor in
// the order of assignment. The owner assigns on its own loop.
template <typename T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    void set(T value) {
        value_ = std::move(value);
        std::erase_if(subscribers_, [](const Subscriber& s) { return !s.active->load(); });
        for (const auto& subscriber : subscribers_) deliver(subscriber, value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }
    // Assigns only a value that differs from the current one, so that subscribers hear changes
    // and nothing else; returns whether it assigned.
    bool update(T value) {
        if (value == value_) return false;
        set(std::move(value));
        return true;
    }

    [[nodiscard]] Subscription subscribe(boost::asio::any_io_executor executor, Observer observer) {
        auto active = std::make_shared<std::atomic<bool>>(true);
        subscribers_.push_back(
            Subscriber{std::move(executor), std::make_shared<Observer>(std::move(observer)), active});
        deliver(subscribers_.back(), value_);
        return Subscription(active);
    }

private:
    struct Subscriber {
        boost::asio::any_io_executor executor;
        std::shared_ptr<Observer> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };

    static void deliver(const Subscriber& subscriber, const T& value) {
        boost::asio::post(subscriber.executor,
                          [observer = subscriber.observer, active = subscriber.active, value] {
                              if (active->load()) (*observer)(value);
                          });
    }

    T value_;
    std::vector<Subscriber> subscribers_;
};

}  // namespace base
