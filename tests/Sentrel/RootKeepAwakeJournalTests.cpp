// The journal against real files in a temporary root. Ownership is checked for real, so these
// run as root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Sentrel/RootKeepAwakeJournal.hpp"
#include "Support/FileInspection.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

namespace fs = std::filesystem;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would end the helper and let the test go on.
#define REQUIRE_ROOT() \
    if (::geteuid() != 0) GTEST_SKIP() << "the journal checks ownership by root; run as root"

// Listing the folder opens a descriptor too, and that one is counted as well. The number is
// therefore useful only for comparing two calls, where the extra one cancels out.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// What a read gave, as text: the record's JSON, "none", or the failure.
std::string journalOutcome(const KeepAwakeResult<std::optional<KeepAwakeRecoveryRecord>>& read) {
    // Three different texts, so one string comparison tells an absent record from an unreadable
    // one.
    if (!read) return "failure " + std::string(rawValue(read.error()));
    return *read ? (*read)->encode().value_or("?") : "none";
}

// Must match what journalOutcome builds for KeepAwakeFailure::storage, prefix included.
const std::string storageFailure = "failure storage";

class RootKeepAwakeJournalTest : public ::testing::Test {
protected:
    fs::path folder() const { return root.path() / std::string(RootKeepAwakeJournal::folderName); }
    fs::path journalFile() const { return folder() / "session.json"; }

    void writeFile(const fs::path& path, const std::string& text) {
        // The unnamed stream closes at the end of this statement, so the text is written out
        // before the mode changes and before the journal reads it. An existing file is truncated.
        // The mode is set by hand because the umask decides what a new file gets, and the journal
        // refuses one that others may read.
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), 0600);
    }

    // Sorted because a directory is listed in no particular order and the tests compare whole
    // lists.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TemporaryDirectory root;
};

TEST_F(RootKeepAwakeJournalTest, KeepsOneRecordInARootOnlyFolder) {
    REQUIRE_ROOT();
    RootKeepAwakeJournal journal(root.path());
    // The root starts out empty, so the folder and lock file checked next come from this call.
    ASSERT_TRUE(journal.lock());
    EXPECT_EQ(testsupport::fileMode(folder()) & 0777, 0700u);
    EXPECT_EQ(testsupport::fileMode(folder() / "session.lock") & 0777, 0600u);

    // No file yet is a successful read with an empty result, not a failure.
    ASSERT_EQ(journalOutcome(journal.read()), "none");
    ASSERT_TRUE(journal.write({1, true}));
    EXPECT_EQ(testsupport::fileText(journalFile()), R"({"originalSleepDisabled":true,"version":1})");
    EXPECT_EQ(testsupport::fileMode(journalFile()) & 0777, 0600u);
    // The write replaces the older record and leaves no temporary copy behind.
    ASSERT_TRUE(journal.write({1, false}));
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"session.json", "session.lock"}));
    EXPECT_EQ(journalOutcome(journal.read()), R"({"originalSleepDisabled":false,"version":1})");

    ASSERT_TRUE(journal.remove());
    EXPECT_FALSE(fs::exists(journalFile()));
    EXPECT_TRUE(journal.remove()) << "a missing journal is already removed";
    journal.unlock();
    EXPECT_TRUE(fs::exists(folder() / "session.lock"));
}

TEST_F(RootKeepAwakeJournalTest, RefusesAFolderItDoesNotFullyOwnAndChangesNothing) {
    REQUIRE_ROOT();
    // Each row breaks one condition and meets the other: the first has the right owner but mode
    // 0755, the second has mode 0700 but belongs to uid 1000.
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
    } cases[] = {{"group and others may read", 0755, 0}, {"owned by another user", 0700, 1000}};
    for (const auto& c : cases) {
        testsupport::TemporaryDirectory other;
        const fs::path target = other.path() / std::string(RootKeepAwakeJournal::folderName);
        ASSERT_EQ(::mkdir(target.c_str(), c.mode), 0);
        // The umask can take bits away from the mode given to mkdir, so it is set again exactly.
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(target.c_str(), c.owner, 0), 0);
        RootKeepAwakeJournal journal(other.path());
        // The second attempt shows that the first did not repair the folder or leave anything that
        // lets a retry through.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(journal.lock(), std::unexpected(KeepAwakeFailure::storage)) << c.name;
        }
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, c.mode) << c.name;
        EXPECT_EQ(status.st_uid, c.owner) << c.name;
        // Not even the lock file may appear in a refused folder.
        EXPECT_TRUE(fs::is_empty(target)) << c.name;
    }
}

TEST_F(RootKeepAwakeJournalTest, RefusesLinkedFoldersAndFiles) {
    REQUIRE_ROOT();
    {
        // This case needs its own root, because the link has to stand where the journal would
        // otherwise make its folder. The target has mode 0700 and was made by root, so the link is
        // the only reason to refuse.
        testsupport::TemporaryDirectory other;
        const fs::path real = other.path() / "real";
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
        fs::create_directory_symlink(real, other.path() / std::string(RootKeepAwakeJournal::folderName));
        RootKeepAwakeJournal journal(other.path());
        EXPECT_EQ(journal.lock(), std::unexpected(KeepAwakeFailure::storage)) << "a linked folder";
    }
    RootKeepAwakeJournal journal(root.path());
    ASSERT_TRUE(journal.lock());
    const fs::path elsewhere = root.path() / "elsewhere.json";
    // Valid text with mode 0600: read directly, it would be accepted, so each refusal below comes
    // from how the file is linked or from its mode.
    writeFile(elsewhere, R"({"version":1,"originalSleepDisabled":true})");
    fs::create_symlink(elsewhere, journalFile());
    EXPECT_EQ(journalOutcome(journal.read()), storageFailure) << "a symbolic link";
    fs::remove(journalFile());
    // Removing the symbolic link left its target in place. A hard link is an ordinary file with
    // the right owner and mode, and only its link count of 2 gives it away.
    fs::create_hard_link(elsewhere, journalFile());
    EXPECT_EQ(journalOutcome(journal.read()), storageFailure) << "a second hard link";
    fs::remove(journalFile());
    writeFile(journalFile(), R"({"version":1,"originalSleepDisabled":true})");
    ::chmod(journalFile().c_str(), 0644);
    EXPECT_EQ(journalOutcome(journal.read()), storageFailure) << "readable by others";
}

TEST_F(RootKeepAwakeJournalTest, ReadsOnlyWholeRecordsOfTheKnownVersion) {
    REQUIRE_ROOT();
    RootKeepAwakeJournal journal(root.path());
    ASSERT_TRUE(journal.lock());
    // These 42 characters set the sizes below. The torn row keeps the first 21,
    // `{"version":1,"origina`, and the two long rows add 4054 and 4055 spaces to reach 4096 and
    // 4097 bytes.
    const std::string record = R"({"version":1,"originalSleepDisabled":true})";
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"empty", "", false},
        {"torn in the middle", record.substr(0, record.size() / 2), false},
        {"a later version", R"({"version":2,"originalSleepDisabled":true})", false},
        {"not a record", R"({"version":1})", false},
        {"exactly the largest size", record + std::string(4096 - record.size(), ' '), true},
        {"one byte too large", record + std::string(4097 - record.size(), ' '), false},
    };
    // The rows share one file under one lock. Each write replaces the whole text, so no row sees
    // what an earlier one left.
    for (const auto& c : cases) {
        writeFile(journalFile(), c.text);
        const auto read = journal.read();
        if (c.accepted) {
            // Compared after encoding again, which drops the padding and puts the keys in the
            // encoder's order.
            EXPECT_EQ(journalOutcome(read), R"({"originalSleepDisabled":true,"version":1})") << c.name;
        } else {
            EXPECT_EQ(journalOutcome(read), storageFailure) << c.name;
        }
    }
}

TEST_F(RootKeepAwakeJournalTest, LeftOverTemporaryCopiesDoNotDisturbTheRecord) {
    REQUIRE_ROOT();
    RootKeepAwakeJournal journal(root.path());
    ASSERT_TRUE(journal.lock());
    ASSERT_TRUE(journal.write({1, true}));
    // A write that stopped before its rename leaves the older record as it was.
    writeFile(folder() / "session-00000000-0000-0000-0000-000000000000.tmp", "{\"vers");
    // The cut-off text is no record, so reading it by mistake would give a failure here.
    EXPECT_EQ(journalOutcome(journal.read()), R"({"originalSleepDisabled":true,"version":1})");
}

TEST_F(RootKeepAwakeJournalTest, WorksOnlyUnderItsOwnLock) {
    REQUIRE_ROOT();
    RootKeepAwakeJournal first(root.path());
    ASSERT_TRUE(first.lock());
    // Locking again through the same object has to succeed and keep the descriptor, not compete
    // with the lock it already holds.
    const int descriptor = first.lockDescriptor();
    ASSERT_TRUE(first.lock());
    EXPECT_EQ(first.lockDescriptor(), descriptor);
    ASSERT_TRUE(first.write({1, false}));

    // The lock belongs to the open file, so a second journal object stands for a second process.
    RootKeepAwakeJournal second(root.path());
    // Taken before the refused attempt, so a lock file left open by it would show up as a second
    // extra descriptor.
    const std::size_t before = openDescriptors();
    EXPECT_EQ(second.lock(), std::unexpected(KeepAwakeFailure::busy));
    EXPECT_FALSE(second.holdsLock());
    EXPECT_LE(openDescriptors(), before + 1) << "only the kept folder descriptor may stay open";

    const std::string stored = testsupport::fileText(journalFile());
    // A valid record is there, yet reading needs the lock too. Busy is what lock() answers; the
    // other calls answer storage when the lock is not held.
    EXPECT_EQ(journalOutcome(second.read()), storageFailure);
    // The value differs from the stored false, so a write that got through would change the text
    // compared below.
    EXPECT_EQ(second.write({1, true}), std::unexpected(KeepAwakeFailure::storage));
    EXPECT_EQ(second.remove(), std::unexpected(KeepAwakeFailure::storage));
    EXPECT_EQ(testsupport::fileText(journalFile()), stored);
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"session.json", "session.lock"}));

    // The same object that was told busy can take the lock once it is free.
    first.unlock();
    EXPECT_TRUE(second.lock());
}

// The journal makes its own folder but not the one above it.
TEST(RootKeepAwakeJournalParent, AMissingParentFolderIsAStorageFailure) {
    REQUIRE_ROOT();
    testsupport::TemporaryDirectory root;
    RootKeepAwakeJournal journal(root.path() / "missing");
    EXPECT_EQ(journal.lock(), std::unexpected(KeepAwakeFailure::storage));
}

}  // namespace
}  // namespace sentrel
