/*
 * Declares URL delivery to a desktop application over the session bus or through its entry's Exec
 * line, with process facts read from a proc folder.
 */
#pragma once

#include <memory>
#include <string>

#include "Platform/ApplicationUrlDelivery.hpp"
#include "Platform/BoundedProcess.hpp"

namespace platform {

class DbusApplicationUrlDelivery final : public ApplicationUrlDelivery {
public:
    struct Options {
        std::string busAddress{};  // empty: the user's session bus
        // Process lookups read below this folder, so another tree with the same layout can take
        // its place.
        std::filesystem::path procRoot = "/proc";
        double launchTimeout = 2.5;  // for a forwarding copy to hand the URL over and exit
    };

    // The process runner is kept by reference and must outlive this object.
    DbusApplicationUrlDelivery(Options options, BoundedProcessExecuting& processes);

    std::optional<DesktopEntryFacts> entryFacts(const std::filesystem::path& entry) override;
    std::vector<std::int32_t> runningProcesses(const std::string& desktopId,
                                               const std::filesystem::path& entry) override;
    std::optional<double> processStart(std::int32_t pid) override;
    // None does not prove that the URL went nowhere: a call that timed out may still have reached
    // the application.
    std::optional<std::int32_t> open(const std::string& desktopId, const std::filesystem::path& entry,
                                     const std::string& url) override;

private:
    Options options_;
    BoundedProcessExecuting& processes_;
};

}  // namespace platform
