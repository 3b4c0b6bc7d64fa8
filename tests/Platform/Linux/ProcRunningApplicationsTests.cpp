/*
 * Checks how running copies of a program are found, when a process counts as ended, and whether a
 * process holds a lock on a path. Real processes and locks exercise the defaults, with forked
 * children kept as zombies by WNOWAIT so that "ended" and "gone" can be told apart. States that
 * are hard to bring about for real are laid out as a made-up process table in a temporary folder,
 * which is passed in with the executable path and user to match.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "Platform/Linux/ProcRunningApplications.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using platform::ProcRunningApplications;

TEST(ProcRunningApplications, FindsAnotherCopyOfThisExecutableUntilItEnds) {
    // The pipe holds the child alive: its read returns only at end of file, once every write end
    // is closed. The child therefore closes its own copy first, or it would wait on itself for
    // ever.
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(release[1]);
        char byte;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    ProcRunningApplications applications;
    const auto found = applications.instancesOfThisApplication();
    // The asking process is part of its own answer, so a caller looking for other copies has to
    // leave itself out.
    EXPECT_NE(std::ranges::find(found, ::getpid()), found.end());
    EXPECT_NE(std::ranges::find(found, child), found.end());
    EXPECT_TRUE(std::ranges::is_sorted(found));
    EXPECT_FALSE(applications.hasExited(child));

    ::close(release[1]);
    // Until it is reaped the ended child is a zombie, which counts as ended.
    siginfo_t info{};
    ::waitid(P_PID, child, &info, WEXITED | WNOWAIT);
    EXPECT_TRUE(applications.hasExited(child));
    ::waitpid(child, nullptr, 0);
    // After waitpid the number has no process at all, so this covers the missing process where the
    // check above covers the zombie.
    EXPECT_TRUE(applications.hasExited(child));
}

TEST(ProcRunningApplications, MatchesExecutableAndUserInAProcessTable) {
    testsupport::TemporaryDirectory root;
    // Lays out one process folder. The link target need not exist, since only its text is
    // compared, and the S after the name in "stat" marks a sleeping, living process.
    const auto entry = [&](const std::string& pid, const std::string& target) {
        fs::create_directories(root.path() / pid);
        fs::create_symlink(target, root.path() / pid / "exe");
        std::ofstream(root.path() / pid / "stat") << pid << " (Orvanta) S 1 2 3\n";
    };
    entry("30", "/opt/Orvanta");
    // Linux adds " (deleted)" to the link once the program file is removed, so a copy running from
    // a replaced file must still match.
    entry("4", "/opt/Orvanta (deleted)");
    entry("12", "/opt/Other");
    entry("self", "/opt/Orvanta");
    fs::create_directories(root.path() / "7");  // no executable readable

    // The order is by number: 4 comes before 30, though as text "30" would sort first. 12 runs
    // another program, "self" is not a number and 7 has no link.
    EXPECT_EQ(ProcRunningApplications(root.path(), "/opt/Orvanta", ::getuid()).instancesOfThisApplication(),
              (std::vector<std::int32_t>{4, 30}));
    // The folders belong to the user running the test, so the next user number owns none of them.
    EXPECT_TRUE(ProcRunningApplications(root.path(), "/opt/Orvanta", ::getuid() + 1)
                    .instancesOfThisApplication()
                    .empty());
    // An empty executable path matches nothing, not even folder 7, whose own link cannot be read.
    EXPECT_TRUE(ProcRunningApplications(root.path(), "", ::getuid()).instancesOfThisApplication().empty());
    // Folder 7 has no "stat" to read, which counts as ended, while 30 shows state S and counts as
    // running.
    EXPECT_TRUE(ProcRunningApplications(root.path(), "/opt/Orvanta", ::getuid()).hasExited(7));
    EXPECT_FALSE(ProcRunningApplications(root.path(), "/opt/Orvanta", ::getuid()).hasExited(30));
}

TEST(ProcRunningApplications, TellsWhetherACopyHoldsALockOnAPathEvenAfterTheFileWasReplaced) {
    testsupport::TemporaryDirectory dir;
    const auto path = dir.path() / "app.lock";
    ProcRunningApplications applications;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(applications.holdsLock(::getpid(), path), false) << "open but not locked";

    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(applications.holdsLock(::getpid(), path), true);
    EXPECT_EQ(applications.holdsLock(::getpid(), dir.path() / "other.lock"), false);

    // The folder was emptied and a new lock file made: the old lock still counts for that path.
    fs::remove(path);
    // The descriptor keeps the removed file alive along with its lock, so the new file at this
    // path is a different one. Comparing file identities alone would miss the holder.
    std::ofstream(path) << "";
    EXPECT_EQ(applications.holdsLock(::getpid(), path), true);

    ::close(fd);
    EXPECT_EQ(applications.holdsLock(::getpid(), path), false);
}

// A copy that has just ended must not count as the holder: the one that really holds the lock
// would give it up to a process that is gone, and both copies would end.
TEST(ProcRunningApplications, ACopyThatHasEndedHoldsNoLock) {
    testsupport::TemporaryDirectory dir;
    const auto path = dir.path() / "app.lock";
    const pid_t child = ::fork();
    if (child == 0) {
        // The child exits without unlocking, as a copy that ends abruptly would.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    ProcRunningApplications applications;
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(applications.holdsLock(child, path), false) << "ended, not yet reaped";
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(applications.holdsLock(child, path), false) << "gone";
    // This is above the highest process number Linux hands out, so no process can have it.
    EXPECT_EQ(applications.holdsLock(999999999, path), false);

    // A live copy whose descriptors cannot be listed is the one case that stays unknown.
    testsupport::TemporaryDirectory root;
    fs::create_directories(root.path() / "40");
    std::ofstream(root.path() / "40" / "stat") << "40 (Orvanta) S 1 2 3\n";
    // A plain file stands where the descriptor folder belongs, so listing it fails although "stat"
    // says the process lives. The answer is then nullopt, not false.
    std::ofstream(root.path() / "40" / "fd") << "";
    EXPECT_EQ(ProcRunningApplications(root.path(), "/opt/Orvanta", ::getuid()).holdsLock(40, path),
              std::nullopt);
}

}  // namespace
