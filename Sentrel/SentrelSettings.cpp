/*
 * Starts from the built-in defaults and lets each `--name=value` argument replace one of them.
 * Parsing stops at the first bad argument; paths are stored as given, with no look at the disk.
 */
#include "Sentrel/SentrelSettings.hpp"

#include "Sentrel/KeepAwakeXPCProtocol.hpp"
#include "Sentrel/NativeKeepAwakePower.hpp"
#include "Sentrel/RootKeepAwakeJournal.hpp"

#ifndef SENTREL_CLIENT_EXECUTABLE
#define SENTREL_CLIENT_EXECUTABLE "/usr/bin/Orvanta"
#endif
#ifndef SENTREL_GROUP
#define SENTREL_GROUP ""
#endif
#ifndef SENTREL_POWER_TOOL
#define SENTREL_POWER_TOOL "/usr/libexec/orvanta/sentrel-power"
#endif

namespace sentrel {

// The values fill the struct by position, so their order has to follow its fields; the empty
// braces are `systemBus`.
SentrelSettings SentrelSettings::defaults() {
    return {std::string(defaultKeepAwakeSocketPath),
            std::string(RootKeepAwakeJournal::defaultParentFolder),
            SENTREL_POWER_TOOL,
            SENTREL_CLIENT_EXECUTABLE,
            {},
            SENTREL_GROUP};
}

std::expected<SentrelSettings, std::string> SentrelSettings::parse(
    const std::vector<std::string>& arguments) {
    auto settings = defaults();
    for (const auto& argument : arguments) {
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // The first `=` splits, so a value may contain more of them. `--socket=` has its `=` at 8
        // and a size of 9, so 8 + 1 == 9 rejects it as empty.
        if (equals == std::string::npos || equals + 1 == argument.size()) return std::unexpected(name);
        const std::string value = argument.substr(equals + 1);
        if (name == "--socket") {
            settings.socketPath = value;
        } else if (name == "--journal-root") {
            settings.journalRoot = value;
        } else if (name == "--power-tool") {
            settings.powerTool = value;
        } else if (name == "--client") {
            settings.clientExecutable = value;
        } else if (name == "--system-bus") {
            settings.systemBus = value;
        } else if (name == "--group") {
            settings.group = value;
        } else {
            return std::unexpected(name);
        }
    }
    return settings;
}

}  // namespace sentrel
