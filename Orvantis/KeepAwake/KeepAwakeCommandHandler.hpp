#pragma once

#include <functional>

#include "Orvantis/KeepAwake/KeepAwakeManaging.hpp"

namespace orvanta {

// The keep_awake_* commands of the phone, handled against the keep-awake manager. Asks
// `isRemoteControlEnabled` afresh for every command.
class KeepAwakeCommandHandler {
public:
    KeepAwakeCommandHandler(KeepAwakeManaging& manager, std::function<bool()> isRemoteControlEnabled)
        : manager_(manager), isRemoteControlEnabled_(std::move(isRemoteControlEnabled)) {}

    KeepAwakeManaging& manager() const { return manager_; }
    bool isRemoteControlEnabled() const { return isRemoteControlEnabled_ && isRemoteControlEnabled_(); }

private:
    KeepAwakeManaging& manager_;
    std::function<bool()> isRemoteControlEnabled_;
};

}  // namespace orvanta
