#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Sentrel/KeepAwakeJournalStoring.hpp"

namespace sentrel {

// The journal as one small file in a root-only folder, guarded by an advisory lock on a lock
// file beside it. Because the daemon runs as root, every open refuses symbolic links and every
// file and folder must belong to root with no group or other permission bits; nothing found
// wrong is repaired.
class RootKeepAwakeJournal final : public KeepAwakeJournalStoring {
public:
    static constexpr std::string_view defaultParentFolder = "/var/lib/orvanta";
    static constexpr std::string_view folderName = "org.velmark.Orvanta.KeepAwake";
    static constexpr std::string_view lockName = "session.lock";
    static constexpr std::string_view defaultJournalName = "session.json";
    static constexpr std::size_t maximumJournalSize = 4096;

    // `parentFolder` must exist; the journal folder is made inside it on first use.
    explicit RootKeepAwakeJournal(std::filesystem::path parentFolder = std::string(defaultParentFolder),
                                  std::string journalName = std::string(defaultJournalName));
    ~RootKeepAwakeJournal() override;
    RootKeepAwakeJournal(const RootKeepAwakeJournal&) = delete;
    RootKeepAwakeJournal& operator=(const RootKeepAwakeJournal&) = delete;

    KeepAwakeResult<> lock() override;
    void unlock() override;
    KeepAwakeResult<std::optional<KeepAwakeRecoveryRecord>> read() override;
    KeepAwakeResult<> write(const KeepAwakeRecoveryRecord& record) override;
    KeepAwakeResult<> remove() override;

    bool holdsLock() const { return lockFile_ >= 0; }
    int lockDescriptor() const { return lockFile_; }

private:
    KeepAwakeResult<> openFolder();

    std::filesystem::path parentFolder_;
    std::string journalName_;
    int directory_ = -1;
    int lockFile_ = -1;
};

}  // namespace sentrel
