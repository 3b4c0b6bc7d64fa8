// Keep-awake over an idle-sleep assertion that is a call to another process: every call that
// reaches the inhibitor is made off the main loop, whichever way keep-awake is switched.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "Orvantis/KeepAwake/KeepAwakeManager.hpp"
#include "Orvantis/KeepAwake/KeepAwakeStandIns.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/VirtualLoop.hpp"

namespace {

using keepawaketests::InstantAssertion;
using keepawaketests::QuietDisplaySession;
using keepawaketests::ScriptedLidDaemon;

// An inhibitor that records the thread of every call made to it. Its background calls run on a
// thread of their own and answer on the loop, as a bus thread does.
class ThreadRecordingAssertion final : public orvanta::KeepAwakeIdleSleepControlling {
public:
    explicit ThreadRecordingAssertion(base::MainLoop& loop) : loop_(loop) {}

    bool acquire() override {
        record();
        held_ = true;
        return true;
    }
    bool release() override {
        record();
        held_ = false;
        return true;
    }
    bool isHeld() override { return held_; }
    bool acquiresInBackground() const override { return true; }
    void acquireInBackground(std::function<void(bool)> completion) override {
        inBackground(&ThreadRecordingAssertion::acquire, std::move(completion));
    }
    void releaseInBackground(std::function<void(bool)> completion) override {
        inBackground(&ThreadRecordingAssertion::release, std::move(completion));
    }

    std::vector<std::thread::id> callers() {
        std::lock_guard guard(lock_);
        return callers_;
    }

private:
    void record() {
        std::lock_guard guard(lock_);
        callers_.push_back(std::this_thread::get_id());
    }
    void inBackground(bool (ThreadRecordingAssertion::*call)(), std::function<void(bool)> completion) {
        bool answer = false;
        std::thread([&] { answer = (this->*call)(); }).join();
        loop_.post([answer, completion = std::move(completion)] { completion(answer); });
    }

    base::MainLoop& loop_;
    std::mutex lock_;
    std::vector<std::thread::id> callers_;
    bool held_ = false;
};

TEST(KeepAwakeInhibitorThread, TheLoopNeverCallsTheInhibitor) {
    testsupport::VirtualLoop loop;
    auto idleSleep = std::make_shared<ThreadRecordingAssertion>(loop.loop);
    auto manager = std::make_unique<orvanta::KeepAwakeManager>(
        platform::UserDefaults::memory(), loop.clock,
        orvanta::KeepAwakeManager::Collaborators{
            .service = std::make_shared<ScriptedLidDaemon>(),
            .idleSleep = idleSleep,
            .displaySleep = std::make_shared<InstantAssertion>(),
            .displaySession = std::make_shared<QuietDisplaySession>(),
        });
    const auto settle = [&] { loop.advance(1); };
    manager->start();
    settle();
    for (const bool enabled : {true, false, true, true, false, true}) {
        manager->setEnabled(enabled);
        settle();
        EXPECT_EQ(manager->isEnabled(), enabled);
        EXPECT_EQ(idleSleep->isHeld(), enabled);
    }
    // Held a while (the monitoring looks at it), then given back as the computer goes to sleep.
    loop.advance(600);
    EXPECT_TRUE(idleSleep->isHeld());
    manager->suspendForSystemSleep();
    settle();
    EXPECT_FALSE(idleSleep->isHeld());
    EXPECT_FALSE(manager->isEnabled());
    manager.reset();

    const auto callers = idleSleep->callers();
    EXPECT_GE(callers.size(), 5u) << "taken and given back several times";
    for (const auto caller : callers) EXPECT_NE(caller, std::this_thread::get_id()) << "called on the loop";
}

}  // namespace
