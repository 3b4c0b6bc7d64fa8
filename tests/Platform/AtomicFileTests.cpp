/*
 * Writes, reads and narrows real files in a fresh temporary folder per test and checks the
 * content, the exact mode bits and which names are left in the folder. Failures are expected as
 * error codes in the returned value, so the tests compare `error()` with a `std::errc`. Tests that
 * depend on the umask set it through a scope object, since it belongs to the whole process and
 * would otherwise leak into later tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/AtomicFile.hpp"
#include "Support/FileInspection.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using testsupport::bytesOf;

using testsupport::TemporaryDirectory;

// Sorted because directory iteration has no fixed order. Dot files are listed too, so a temporary
// file left behind under any name makes the comparison fail.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// `umask` returns the mask it replaces, which the destructor puts back even when an `ASSERT_`
// leaves the test early.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(AtomicFile, ReplacesContentWithExactModeWhateverTheUmask) {
    TemporaryDirectory dir;
    const auto path = dir.path() / "file.json";
    // Under 0077 a file merely created with 0640 would end up as 0640 & ~0077 = 0600, so the exact
    // mode has to be set regardless of the mask. The second round also starts from the 0640 file
    // of the first and must bring it back to 0600.
    for (const mode_t mask : {mode_t{0}, mode_t{0077}}) {
        UmaskScope umask(mask);
        ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("first")));
        EXPECT_EQ(testsupport::fileMode(path), 0600);
        ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("second, longer"), 0640));
        EXPECT_EQ(testsupport::fileMode(path), 0640);
        EXPECT_EQ(platform::readFile(path), bytesOf("second, longer"));
    }
    // Empty content still makes a file: reading it gives an empty vector, not an error.
    ASSERT_TRUE(platform::writeFileAtomically(path, {}));
    EXPECT_EQ(platform::readFile(path), std::vector<std::uint8_t>{});
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, WriteStoppedBeforeRenameKeepsOldFileAndLeavesNoTemporary) {
    TemporaryDirectory dir;
    const auto path = dir.path() / "file.json";
    ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("old")));

    // Filled in by the hook, so a path that is still empty afterwards shows the hook never ran.
    std::filesystem::path seenTemporary;
    platform::AtomicWriteHooks hooks;
    hooks.beforeRename = [&](const std::filesystem::path& temporary) {
        seenTemporary = temporary;
        // The new content is complete beside the target when the write is cut off.
        EXPECT_EQ(temporary.parent_path(), dir.path());
        EXPECT_EQ(platform::readFile(temporary), bytesOf("new"));
        // An error returned here stops the write before the rename and comes back unchanged as the
        // result of `writeFileAtomically`.
        return std::make_error_code(std::errc::io_error);
    };
    const auto result = platform::writeFileAtomically(path, bytesOf("new"), 0600, hooks);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::io_error);
    EXPECT_FALSE(seenTemporary.empty());
    EXPECT_EQ(platform::readFile(path), bytesOf("old"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"file.json"});
}

TEST(AtomicFile, ReportsErrorsInsteadOfThrowing) {
    TemporaryDirectory dir;
    // The parent folder is not created on the way; its absence is reported.
    auto missingFolder = platform::writeFileAtomically(dir.path() / "missing" / "file", bytesOf("x"));
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error(), std::errc::no_such_file_or_directory);

    auto missingFile = platform::readFile(dir.path() / "absent");
    ASSERT_FALSE(missingFile);
    EXPECT_EQ(missingFile.error(), std::errc::no_such_file_or_directory);

    // A folder in the way of the rename: the write fails and cleans up after itself.
    std::filesystem::create_directory(dir.path() / "folder");
    EXPECT_FALSE(platform::writeFileAtomically(dir.path() / "folder", bytesOf("x")));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
}

TEST(AtomicFile, PrivateDirectoryIsCreatedOrNarrowedTo0700) {
    TemporaryDirectory dir;
    // With no mask, a plain `mkdir` with default permissions would give 0777, so 0700 can only
    // come from the function itself. The parent `a`, created along the way, must be just as
    // private as `b`.
    UmaskScope umask(0);
    const auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(platform::createPrivateDirectory(nested));
    EXPECT_EQ(testsupport::fileMode(dir.path() / "a"), 0700);
    EXPECT_EQ(testsupport::fileMode(nested), 0700);

    const auto open = dir.path() / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    ASSERT_TRUE(platform::createPrivateDirectory(open));
    EXPECT_EQ(testsupport::fileMode(open), 0700);

    ASSERT_TRUE(platform::writeFileAtomically(dir.path() / "file", bytesOf("x")));
    // An existing regular file is neither replaced nor accepted as the folder.
    auto blocked = platform::createPrivateDirectory(dir.path() / "file");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}

TEST(AtomicFile, ReadsOnlyRegularFilesWithoutBlockingAndWithinTheLimit) {
    TemporaryDirectory dir;
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a blocking
    // open would hang the test.
    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto zero = dir.path() / "zero";
    // Reached through a link, this device never reports an end of file; it has to be refused by
    // its type.
    std::filesystem::create_symlink("/dev/zero", zero);
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    const auto large = dir.path() / "large";
    // One byte more than the limit of 100 used below.
    ASSERT_TRUE(platform::writeFileAtomically(large, std::vector<std::uint8_t>(101, 'x')));

    const struct {
        std::filesystem::path path;
        std::errc error;
    } refused[] = {
        {fifo, std::errc::not_supported},
        {zero, std::errc::not_supported},
        {folder, std::errc::is_a_directory},
        {large, std::errc::file_too_large},
    };
    for (const auto& row : refused) {
        const auto read = platform::readFile(row.path, {.limit = 100});
        ASSERT_FALSE(read) << row.path;
        EXPECT_EQ(read.error(), row.error) << row.path;
    }
    // The limit is inclusive: 101 bytes pass with a limit of 101.
    EXPECT_EQ(platform::readFile(large, {.limit = 101})->size(), 101u);

    // Links as such are not refused; what they lead to decides, here a regular file.
    const auto link = dir.path() / "link";
    std::filesystem::create_symlink(large, link);
    EXPECT_EQ(platform::readFile(link, {.limit = 101})->size(), 101u);
}

TEST(AtomicFile, ReadingCanNarrowAFileOpenToOthers) {
    TemporaryDirectory dir;
    const auto path = dir.path() / "secret";
    ASSERT_TRUE(platform::writeFileAtomically(path, bytesOf("s"), 0644));
    // Receives the mode the file had before it was narrowed, here 0644.
    mode_t before = 0;
    EXPECT_EQ(platform::readFile(path, {.narrowTo = 0600, .narrowedFrom = &before}), bytesOf("s"));
    EXPECT_EQ(before, 0644);
    EXPECT_EQ(testsupport::fileMode(path), 0600);

    // Reset so that a zero afterwards proves nothing was reported: the first read already left the
    // file at 0600.
    before = 0;
    EXPECT_TRUE(platform::readFile(path, {.narrowTo = 0600, .narrowedFrom = &before}));
    EXPECT_EQ(before, 0) << "a private file is left alone";
}

}  // namespace
