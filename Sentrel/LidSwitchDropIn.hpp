#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sentrel {

// The persistent "sleep disabled" setting on this system: a logind configuration drop-in that
// makes every lid switch do nothing. Its presence is the setting; logind is told to reread its
// configuration after each change.
class LidSwitchDropIn {
public:
    static constexpr std::string_view defaultFolder = "/run/systemd/logind.conf.d";
    static constexpr std::string_view fileName = "50-orvanta-keep-awake.conf";
    static constexpr std::string_view contents =
        "# Written by the Orvanta keep-awake daemon while it keeps the computer awake with its lid\n"
        "# closed; removed when it gives that up.\n"
        "[Login]\n"
        "HandleLidSwitch=ignore\n"
        "HandleLidSwitchExternalPower=ignore\n"
        "HandleLidSwitchDocked=ignore\n";

    LidSwitchDropIn(std::filesystem::path folder, std::function<bool()> reloadLogind)
        : folder_(std::move(folder)), reloadLogind_(std::move(reloadLogind)) {}

    bool sleepDisabled() const;
    // False when the file could not be written or removed, or logind not told.
    bool setSleepDisabled(bool disabled);

    // The power tool's command line: "-g" prints the settings listing with its "SleepDisabled"
    // line; "-a disablesleep 0|1" changes the setting. Returns the exit status.
    int runCommandLine(const std::vector<std::string>& arguments, std::string& output);

private:
    std::filesystem::path path() const { return folder_ / std::string(fileName); }

    std::filesystem::path folder_;
    std::function<bool()> reloadLogind_;
};

}  // namespace sentrel
