#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/DesktopScreen.hpp"

using Display = struct _XDisplay;

namespace platform {

// The X display's screen: its power through DPMS, blanking through the core screen saver (whose
// changes the MIT-SCREEN-SAVER extension reports), user activity as a screen-saver reset, and
// the EWMH show-desktop request to the window manager. One thread of its own owns the X
// connection: it carries out the requests in order, reads the power level after each, and
// reports the screen saver's changes as they come. Idle, it sleeps until a request or an event:
// a power level changes without an event, so whoever waits for one asks for readings.
class XDesktopScreen final : public DesktopScreen {
public:
    struct Options {
        // None: $DISPLAY.
        std::optional<std::string> display{};
    };

    explicit XDesktopScreen(Options options);
    ~XDesktopScreen() override;
    XDesktopScreen(const XDesktopScreen&) = delete;
    XDesktopScreen& operator=(const XDesktopScreen&) = delete;

    std::optional<bool> poweredDown() override;
    void readPower(boost::asio::any_io_executor executor, Completion completion) override;
    // How many times the power level has been read from the display.
    std::size_t powerReadings();
    void powerDown(boost::asio::any_io_executor executor, Completion completion) override;
    void wake(boost::asio::any_io_executor executor, Completion completion) override;
    void showDesktop(boost::asio::any_io_executor executor, Completion completion) override;
    base::Subscription observeBlanking(boost::asio::any_io_executor executor,
                                       BlankingObserver observer) override;

private:
    void signalWake();
    struct Connection;
    struct Job {
        std::function<bool(Connection&)> work;
        boost::asio::any_io_executor executor;
        Completion completion;
    };
    struct Entry {
        boost::asio::any_io_executor executor;
        std::shared_ptr<BlankingObserver> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };

    void submit(std::function<bool(Connection&)> work, boost::asio::any_io_executor executor,
                Completion completion);
    void run();
    void readPower(Connection& connection);
    void drainEvents(Connection& connection);
    void deliverBlanking(bool blanked);

    Options options_;
    int wakeFd_ = -1;
    std::mutex lock_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::optional<bool> poweredDown_;
    std::size_t powerReadings_ = 0;
    std::vector<Entry> observers_;
    std::thread thread_;
};

}  // namespace platform
