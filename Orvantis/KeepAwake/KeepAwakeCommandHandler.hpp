#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "Base/ControlTimeSource.hpp"
#include "Orvantis/KeepAwake/KeepAwakeManaging.hpp"
#include "Orvantis/Wire/CommandResult.hpp"

namespace orvanta {

struct KeepAwakeConfigurationRequest {
    std::int64_t version = 1;
    KeepAwakeSetting setting = KeepAwakeSetting::enabled;
    bool enabled = false;
};

// At most 1024 UTF-8 bytes of JSON with all three keys and version 1.
std::optional<KeepAwakeConfigurationRequest> decodeKeepAwakeConfigurationRequest(std::string_view text);

// The keep_awake_* commands of the phone, handled against the keep-awake manager. Asks
// `isRemoteControlEnabled` afresh for every command.
class KeepAwakeCommandHandler {
public:
    static constexpr std::size_t maximumRequestSize = 1024;

    KeepAwakeCommandHandler(KeepAwakeManaging& manager, std::function<bool()> isRemoteControlEnabled)
        : manager_(manager), isRemoteControlEnabled_(std::move(isRemoteControlEnabled)) {}

    KeepAwakeManaging& manager() const { return manager_; }
    bool isRemoteControlEnabled() const { return isRemoteControlEnabled_ && isRemoteControlEnabled_(); }

    // Answers exactly once through `completion`, on the main loop; a configure answers after
    // its transition has finished.
    void handle(const CommandMessage& message, std::function<bool()> isCommandAuthorized,
                std::function<void(CommandResult)> completion, base::ControlTimeSource& clock);
    CommandResult makeResult(const CommandMessage& message, std::optional<std::string> error,
                             double now) const;

private:
    KeepAwakeManaging& manager_;
    std::function<bool()> isRemoteControlEnabled_;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvanta
