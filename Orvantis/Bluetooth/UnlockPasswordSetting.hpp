#pragma once

#include <functional>

#include <boost/asio/any_io_executor.hpp>

#include "Base/Published.hpp"

namespace orvanta {

// The unlock password as its settings page handles it: whether one is stored, and asking the
// user to set or remove it. The password itself never passes through here.
class UnlockPasswordSetting {
public:
    virtual ~UnlockPasswordSetting() = default;

    virtual bool isPasswordStored() const = 0;
    [[nodiscard]] virtual base::Subscription observeStoredPassword(
        boost::asio::any_io_executor executor, std::function<void(const bool&)> observer) = 0;
    // Completions run on the main loop.
    virtual void promptForPassword(std::function<void(bool)> completion) = 0;
    virtual void confirmDeletePassword(std::function<void(bool)> completion) = 0;
    // The last save failed because no secret service runs here, so the user can be told why.
    virtual bool secretServiceUnavailable() const = 0;
};

}  // namespace orvanta
