// The user's configuration file as the configuration manager finds it at start.

#include <cstdint>
#include <span>

#include "FuzzScratch.hpp"
#include "Orvantis/Core/ConfigurationManager.hpp"
#include "Platform/Simulated/SimulatedLoginItemService.hpp"

// Each input becomes config.json in a freshly emptied folder, and constructing the manager is the
// whole test: its result is never inspected, so content it rejects without crashing passes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzzing::FuzzScratch::fresh("configuration");
    const auto file = folder / "config.json";
    fuzzing::FuzzScratch::write(file, std::span<const std::uint8_t>(data, size));
    platform::SimulatedLoginItemService loginItems;
    orvanta::ConfigurationManager::Options options;
    // Both paths lie in the scratch folder, so anything left beside config.json is gone before the
    // next input.
    options.applicationSupport = folder;
    options.configurationFileURL = file;
    const orvanta::ConfigurationManager manager(loginItems, std::move(options));
    return 0;
}
