// The power tool the keep-awake daemon runs to read and change the persistent sleep setting.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Linux/LogindConnection.hpp"
#include "Sentrel/LidSwitchDropIn.hpp"

namespace {

// The daemon runs the tool with a fixed environment, so these only ever come from a test.
std::string setting(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : std::string(fallback);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = setting("ORVANTA_LOGIND_DROPIN_DIR", sentrel::LidSwitchDropIn::defaultFolder);
    const std::string bus = setting("ORVANTA_SYSTEM_BUS_ADDRESS", "");
    sentrel::LidSwitchDropIn dropIn(folder, [&bus] {
        auto logind = platform::LogindConnection::open(bus);
        return logind && logind->reloadLogindConfiguration();
    });
    std::string output;
    const int status = dropIn.runCommandLine(std::vector<std::string>(argv + 1, argv + argc), output);
    std::fputs(output.c_str(), status == 64 ? stderr : stdout);
    return status;
}
