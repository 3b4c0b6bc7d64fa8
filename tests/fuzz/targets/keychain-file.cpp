// One item file of the file keychain as the store finds it on disk, read by name and listed.

#include <cstdint>
#include <span>

#include "FuzzScratch.hpp"
#include "Platform/Linux/FileKeychain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzzing::FuzzScratch::fresh("keychain");
    platform::FileKeychain keychain(folder);
    fuzzing::FuzzScratch::write(keychain.itemPath("org.velmark.Orvanta.control", "phone"),
                                std::span<const std::uint8_t>(data, size));
    (void)keychain.read("org.velmark.Orvanta.control", "phone");
    (void)keychain.accounts("org.velmark.Orvanta.control");
    return 0;
}
