/*
 * Answers questions about running and installed applications from containers the test fills
 * directly. Terminating a process only adds its identifier to a set; the entry stays in `running`
 * and is filtered out when the list is read. Bundle lookups go from identifier to path, then from
 * path to details, and each lookup missing its key gives nullopt.
 */
#pragma once

#include <map>
#include <set>

#include "Platform/DesktopApplications.hpp"

namespace platform {

// Applications a test lists, terminates and installs by hand.
class SimulatedDesktopApplications final : public DesktopApplications {
public:
    std::vector<RunningApplication> running;
    // Identifiers stay here until a test erases them, so a relaunch listed under the same
    // identifier still counts as terminated.
    std::set<std::int32_t> terminated;
    std::map<std::string, std::filesystem::path> installed;
    std::map<std::filesystem::path, ApplicationBundleInfo> bundles;
    std::map<std::filesystem::path, double> modified;

    std::vector<RunningApplication> runningApplications() const override {
        std::vector<RunningApplication> alive;
        for (const auto& application : running) {
            if (!terminated.contains(application.processIdentifier)) alive.push_back(application);
        }
        return alive;
    }
    bool isTerminated(const RunningApplication& application) const override {
        if (terminated.contains(application.processIdentifier)) return true;
        for (const auto& listed : running) {
            if (listed.processIdentifier == application.processIdentifier) {
                // The system can reuse an identifier. A different launch date means another
                // process now holds it, so the one asked about is gone.
                return listed.launchDate != application.launchDate;
            }
        }
        // A process that was never listed counts as terminated.
        return true;
    }
    std::optional<std::filesystem::path> locateApplication(
        const std::string& bundleIdentifier) const override {
        const auto found = installed.find(bundleIdentifier);
        if (found == installed.end()) return std::nullopt;
        return found->second;
    }
    std::optional<ApplicationBundleInfo> bundleInfo(const std::filesystem::path& bundle) const override {
        const auto found = bundles.find(bundle);
        if (found == bundles.end()) return std::nullopt;
        return found->second;
    }
    std::optional<double> bundleModified(const std::filesystem::path& bundle) const override {
        const auto found = modified.find(bundle);
        if (found == modified.end()) return std::nullopt;
        return found->second;
    }

    // Ends the application's process.
    void terminate(std::int32_t processIdentifier) { terminated.insert(processIdentifier); }
};

}  // namespace platform
