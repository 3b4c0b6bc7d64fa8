#pragma once

#include <atomic>

namespace orvanta {

// Decides once between handing a control's URL to the desktop and dropping it. The access takes
// it on its own thread right before the desktop call; the control's time-out expires it on the
// main loop. Whichever comes first wins, so nothing reaches the player after the phone was
// answered, however long the check or an earlier open kept the access's thread.
class TencentURLHandover {
public:
    // On the access's thread: true when the URL may go to the desktop now.
    bool take() { return settle(State::taken); }
    // On the main loop, when the control's time runs out: true when the URL was not handed over
    // and never will be.
    bool expire() { return settle(State::expired); }

private:
    enum class State { armed, taken, expired };

    bool settle(State to) {
        State expected = State::armed;
        return state_.compare_exchange_strong(expected, to);
    }

    std::atomic<State> state_{State::armed};
};

}  // namespace orvanta
