// The daemon's recovery journal as it finds it after a restart. The journal only trusts a file
// owned by root, so as another user only the record decoder behind it runs.

#include <unistd.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "FuzzScratch.hpp"
#include "Sentrel/KeepAwakeRecoveryRecord.hpp"
#include "Sentrel/RootKeepAwakeJournal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (::geteuid() != 0) {
        (void)sentrel::KeepAwakeRecoveryRecord::decode(
            std::string_view(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    const auto parent = fuzzing::FuzzScratch::fresh("journal");
    sentrel::RootKeepAwakeJournal journal(parent, "session.json");
    if (!journal.lock()) return 0;
    fuzzing::FuzzScratch::write(parent / sentrel::RootKeepAwakeJournal::folderName / "session.json",
                                std::span<const std::uint8_t>(data, size));
    (void)journal.read();
    return 0;
}
