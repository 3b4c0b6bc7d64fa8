#include "Base/BackgroundQueue.hpp"

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>

namespace base {

void ThreadPoolQueue::submit(std::function<void()> work) {
    boost::asio::post(pool_, std::move(work));
}

bool askOnMainLoop(MainLoop& loop, const std::function<bool()>& check) {
    if (loop.context().get_executor().running_in_this_thread()) return check();
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    loop.post([answer, check] { answer->set_value(check()); });
    // A loop that no longer turns (the application is ending) answers no.
    return future.wait_for(std::chrono::seconds(3)) == std::future_status::ready && future.get();
}

}  // namespace base
