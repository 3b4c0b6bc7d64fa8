/*
 * Answers lock, suspend and brightness requests with scripted results and records them under one
 * mutex, so the calls may come from a different thread than the test's checks.
 */
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "Platform/SessionControl.hpp"

namespace platform {

// Session actions as a test scripts them; records each call.
class SimulatedSessionControl final : public SessionControl {
public:
    // Set these before other threads make calls, because assigning them does not take the mutex. A
    // false result is still recorded as a call.
    bool locks = true;
    bool suspends = true;
    bool setsBrightness = true;

    int lockCalls() const {
        std::lock_guard guard(lock_);
        return lockCalls_;
    }
    int suspendCalls() const {
        std::lock_guard guard(lock_);
        return suspendCalls_;
    }
    std::vector<double> brightnessCalls() const {
        std::lock_guard guard(lock_);
        // Returned by value, so the copy is made under the mutex and stays valid while more calls
        // arrive.
        return brightness_;
    }

    bool lockScreen() override {
        std::lock_guard guard(lock_);
        ++lockCalls_;
        return locks;
    }
    bool suspend() override {
        std::lock_guard guard(lock_);
        ++suspendCalls_;
        return suspends;
    }
    bool setBrightness(double fraction) override {
        std::lock_guard guard(lock_);
        brightness_.push_back(fraction);
        return setsBrightness;
    }

private:
    mutable std::mutex lock_;
    int lockCalls_ = 0;
    int suspendCalls_ = 0;
    std::vector<double> brightness_;
};

}  // namespace platform
