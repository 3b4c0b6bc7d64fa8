#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/RunningApplications.hpp"

namespace orvanta {

// Another running copy of the application.
struct OrvantaRunningInstance {
    std::int32_t processIdentifier = 0;
    std::function<bool()> hasExited;
    std::function<void()> activate;  // best effort
    // Whether it holds the single-instance lock at that path (also on a file since replaced
    // there); nullopt, or no function, when that cannot be told.
    std::function<std::optional<bool>(const std::filesystem::path&)> holdsLock{};
};

// The other copies for a bundle identifier, in the system's order.
using RunningInstancesProvider = std::function<std::vector<OrvantaRunningInstance>(const std::string&)>;

// Lists this application's copies through the platform. The platform knows the application by
// its executable, which stands for the bundle identifier here. `activateRunningCopy`, when given,
// is how a copy is brought forward (the one copy that serves activation answers it); without it the
// platform's own activation is asked.
RunningInstancesProvider runningInstancesFrom(std::shared_ptr<platform::RunningApplications> applications,
                                              std::function<void()> activateRunningCopy = {});

}  // namespace orvanta
