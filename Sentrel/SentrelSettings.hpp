#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sentrel {

// Where the daemon finds what it works with. Each has an installed default and a command-line
// option (the service unit may set them; tests point them at temporary folders and fixtures):
//   --socket=PATH --journal-root=FOLDER --power-tool=PATH --client=PATH --system-bus=ADDRESS
//   --group=NAME
struct SentrelSettings {
    std::filesystem::path socketPath;
    // The journal folder is made inside this one, which must exist.
    std::filesystem::path journalRoot;
    std::filesystem::path powerTool;
    // The only program allowed to call the daemon.
    std::filesystem::path clientExecutable;
    // Empty: the system bus.
    std::string systemBus;
    // Empty: the daemon serves whoever sits at the machine (an active local seat session) on a
    // socket anyone may connect to. Otherwise it serves this group's members on a 0660 socket.
    std::string group;

    static SentrelSettings defaults();
    // An unknown option or one without a value is an error naming it.
    static std::expected<SentrelSettings, std::string> parse(const std::vector<std::string>& arguments);
};

}  // namespace sentrel
