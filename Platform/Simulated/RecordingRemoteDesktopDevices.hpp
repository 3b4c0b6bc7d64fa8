/*
 * Turns each input call into a text line and hands it to `record`, which keeps it only while
 * consent is `allowed`; the input call returns what `record` returns, so a refused event shows up
 * as false. Consent reaches observers by another path: `setConsent` stores the new state and posts
 * one callback per observer on that observer's own executor, so nothing is delivered inside the
 * call itself.
 */
#pragma once

#include <boost/asio/post.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Platform/RemoteDesktopDevices.hpp"

namespace platform {

// Keeps every event a desktop's lent devices would have sent, as one line each ("motion 3 -2",
// "button 272 1", "axis 0 -12 finish", "key 28 0"); consent is set by the test (`state` quietly,
// `setConsent` as the desktop would, telling every observer), and asking only counts the asks.
class RecordingRemoteDesktopDevices final : public RemoteDesktopDevices {
public:
    RemoteInputConsent consent() const override { return state; }
    void askOnFirstNeed() override { ++firstNeedAsks; }
    void askAgain() override { ++repeatedAsks; }
    bool pointerMotion(double dx, double dy) override {
        return record("motion " + number(dx) + " " + number(dy));
    }
    bool pointerButton(int code, bool pressed) override {
        return record("button " + std::to_string(code) + (pressed ? " 1" : " 0"));
    }
    bool pointerAxis(double dx, double dy, bool finish) override {
        return record("axis " + number(dx) + " " + number(dy) + (finish ? " finish" : ""));
    }
    bool keyboardKeycode(int code, bool pressed) override {
        return record("key " + std::to_string(code) + (pressed ? " 1" : " 0"));
    }
    bool keyboardKeysym(std::uint32_t keysym, bool pressed) override {
        return record("keysym " + std::to_string(keysym) + (pressed ? " 1" : " 0"));
    }
    base::Subscription observeConsent(boost::asio::any_io_executor executor,
                                      ConsentObserver observer) override {
        // The subscription and the stored observer share this flag, which is how a subscription
        // can silence a callback it doesn't hold.
        auto active = std::make_shared<std::atomic<bool>>(true);
        observers_.push_back(
            {std::move(executor), std::make_shared<ConsentObserver>(std::move(observer)), active});
        return base::Subscription(active);
    }
    void setConsent(RemoteInputConsent consent) {
        state = consent;
        for (const auto& observer : observers_) {
            // Captures the observer by value, so its shared pointers keep the callback and flag
            // alive until the handler runs. The flag is read at that point, not when posting, so
            // clearing it also silences changes already queued. Each handler carries its own
            // consent value, even if `state` has moved on.
            boost::asio::post(observer.executor, [observer, consent] {
                if (observer.active->load()) (*observer.observer)(consent);
            });
        }
    }

    RemoteInputConsent state = RemoteInputConsent::allowed;
    std::vector<std::string> events;
    int firstNeedAsks = 0;
    int repeatedAsks = 0;

private:
    struct Observer {
        boost::asio::any_io_executor executor;
        std::shared_ptr<ConsentObserver> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };
    std::vector<Observer> observers_;

    // Whole values print without decimals: 3.0 becomes "3", while 0.5 fails the round trip through
    // `long long` and becomes "0.500000".
    static std::string number(double value) {
        const auto whole = static_cast<long long>(value);
        return static_cast<double>(whole) == value ? std::to_string(whole) : std::to_string(value);
    }
    bool record(std::string event) {
        if (state != RemoteInputConsent::allowed) return false;
        events.push_back(std::move(event));
        return true;
    }
};

}  // namespace platform
