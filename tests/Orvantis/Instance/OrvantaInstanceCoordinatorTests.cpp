/*
 * Tests how one copy of the program is admitted as primary and others are turned away, by an
 * exclusive lock on a file and by a list of running copies. The locks are real, on files in a
 * temporary folder, and one test has a second process hold them; the list is simulated.
 * Coordinators made by one AdmissionFixture share its lock path and list, so a single test process
 * can play several competing copies.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "Base/Log.hpp"
#include "Orvantis/Instance/OrvantaInstanceCoordinator.hpp"
#include "Platform/Simulated/SimulatedRunningApplications.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using orvanta::OrvantaInstanceAdmission;
using orvanta::OrvantaInstanceCoordinator;

// Given to the coordinators as their own process ID, so a listed 4242 is the copy itself and not a
// rival.
constexpr std::int32_t ownPid = 4242;

// Another process that holds the lock until it is released. `useFlockTool` runs flock(1);
// otherwise a forked child takes the lock itself. Either way it reports through a pipe once the
// lock is held, so the test waits on that, never on time.
class LockHolder {
public:
    LockHolder(const fs::path& path, bool useFlockTool) {
        // `ready` carries the child's report to the parent, `release` the parent's signal to the
        // child. If a pipe cannot be made, held() stays false.
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        // The child drops the parent's ends first. If it kept release[1], its own read would not
        // see end of file when the parent closes that pipe.
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The pipes become the shell's input and output. The tool starts the shell once it has
            // the lock, so "held" is not printed early, and `read _` keeps the lock until the
            // release pipe closes.
            if (useFlockTool) {
                ::dup2(release[0], STDIN_FILENO);
                ::dup2(ready[1], STDOUT_FILENO);
                ::execlp("flock", "flock", "--exclusive", path.c_str(), "sh", "-c", "echo held; read _",
                         nullptr);
                ::_exit(127);
            }
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            (void)!::write(ready[1], "held\n", 5);
            char byte;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char buffer[8] = {};
        // Blocks until the child reports or ends. The report gives 5 bytes, so true; a child that
        // exits without the lock gives end of file, 0 bytes, so false. That works because the
        // parent has closed its own copy of the write end.
        held_ = ::read(ready[0], buffer, sizeof buffer) > 0;
        ::close(ready[0]);
    }
    ~LockHolder() {
        // Closing comes before waiting: the child ends on end of file, so the other order would
        // hang. Once waitpid returns, the child is gone and its lock with it, and the test can go
        // straight on to take the lock.
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

struct AdmissionFixture {
    testsupport::TemporaryDirectory root;
    std::shared_ptr<platform::SimulatedRunningApplications> running =
        std::make_shared<platform::SimulatedRunningApplications>();
    std::shared_ptr<base::MemoryLogSink> logs = std::make_shared<base::MemoryLogSink>();

    // The log sink is global, so messages go to `logs` from here on. The destructor installs a
    // stderr sink, not whichever one was set before.
    AdmissionFixture() { base::setLogSink(logs); }
    ~AdmissionFixture() { base::setLogSink(std::make_shared<base::StderrLogSink>()); }

    fs::path lockFile() const {
        return OrvantaInstanceCoordinator::defaultLockFileURL("org.velmark.Orvanta", root.path());
    }
    std::unique_ptr<OrvantaInstanceCoordinator> make(
        OrvantaInstanceCoordinator::EnvironmentMap environment = {},
        std::optional<std::string> bundle = "org.velmark.Orvanta") {
        return std::make_unique<OrvantaInstanceCoordinator>(bundle, std::move(environment), lockFile(),
                                                            orvanta::runningInstancesFrom(running), ownPid);
    }
};

TEST(InstanceAdmission, FirstCopyHoldsTheLockUntilReleased) {
    AdmissionFixture f;
    const auto first = f.make();
    EXPECT_EQ(first->admit(), OrvantaInstanceAdmission::primary);
    EXPECT_EQ(first->lockFileURL(), f.root.path() / "Orvanta" / "org.velmark.Orvanta.lock");
    EXPECT_TRUE(f.logs->contains("Orvanta primary instance admitted pid=4242"));
    // Asking again while holding the lock is answered with primary; a coordinator does not collide
    // with its own lock.
    EXPECT_EQ(first->admit(), OrvantaInstanceAdmission::primary);

    // The lock belongs to a coordinator, not to the process, so a second one in this same process
    // is refused like another copy.
    const auto second = f.make();
    EXPECT_EQ(second->admit(), OrvantaInstanceAdmission::duplicateLock);
    EXPECT_FALSE(second->holdsLock());

    first->releaseLock();
    // A repeated release must do no harm.
    first->releaseLock();
    EXPECT_EQ(second->admit(), OrvantaInstanceAdmission::primary);
    // Releasing leaves the file in place. The lock on it decides, not whether it exists.
    EXPECT_TRUE(fs::exists(f.lockFile()));
}

TEST(InstanceAdmission, LockHeldByAnotherProcessIsADuplicate) {
    for (const bool useFlockTool : {false, true}) {
        AdmissionFixture f;
        // The holder opens the file before any coordinator has run, and opening does not create
        // missing folders.
        fs::create_directories(f.lockFile().parent_path());
        {
            LockHolder holder(f.lockFile(), useFlockTool);
            // Without a held lock the next check would prove nothing, so the test stops here, also
            // when the flock tool cannot be started.
            ASSERT_TRUE(holder.held()) << useFlockTool;
            EXPECT_EQ(f.make()->admit(), OrvantaInstanceAdmission::duplicateLock) << useFlockTool;
            EXPECT_TRUE(f.logs->contains("duplicate Orvanta process suppressed by cross-process lock"));
        }
        // A lock left by a process that is gone no longer counts.
        EXPECT_EQ(f.make()->admit(), OrvantaInstanceAdmission::primary) << useFlockTool;
    }
}

TEST(InstanceAdmission, LoserActivatesTheWinnerOnceListed) {
    AdmissionFixture f;
    const auto winner = f.make();
    ASSERT_EQ(winner->acquireLock(), OrvantaInstanceAdmission::primary);
    const auto loser = f.make();
    // Listed after the winner took the lock, and under 999 because both coordinators use 4242 as
    // their own ID. The loser is refused by the lock, and exactly one activation of 999 must
    // follow.
    f.running->add(999);
    EXPECT_EQ(loser->acquireLock(), OrvantaInstanceAdmission::duplicateLock);
    EXPECT_EQ(f.running->activations(), std::vector<std::int32_t>{999});
}

TEST(InstanceAdmission, BypassesAndListedCopies) {
    struct Case {
        const char* name;
        OrvantaInstanceCoordinator::EnvironmentMap environment;
        // An exited copy can still be listed, and it must not count as a rival.
        std::vector<std::pair<std::int32_t, bool>> listed;  // pid, exited
        OrvantaInstanceAdmission expected;
        std::vector<std::int32_t> activated;
    };
    // ORVANTA_INSTANCE needs a value to bypass the guard, while XCTestBundlePath does so even when
    // empty. In "other live copy", 4242 is the copy itself and 100 has exited, so 200 is the first
    // live rival and is activated; 300 is left alone.
    const Case cases[] = {
        {"explicit instance",
         {{"ORVANTA_INSTANCE", "b"}},
         {{100, false}},
         OrvantaInstanceAdmission::testOverride,
         {}},
        {"empty instance does not bypass",
         {{"ORVANTA_INSTANCE", ""}},
         {},
         OrvantaInstanceAdmission::primary,
         {}},
        {"test host, empty value",
         {{"XCTestBundlePath", ""}},
         {},
         OrvantaInstanceAdmission::testOverride,
         {}},
        {"test host configuration",
         {{"XCTestConfigurationFilePath", "/x"}},
         {},
         OrvantaInstanceAdmission::testOverride,
         {}},
        {"test host session",
         {{"XCTestSessionIdentifier", "1"}},
         {},
         OrvantaInstanceAdmission::testOverride,
         {}},
        {"other live copy",
         {},
         {{ownPid, false}, {100, true}, {200, false}, {300, false}},
         OrvantaInstanceAdmission::duplicateProcess,
         {200}},
        {"only exited copies and self",
         {},
         {{100, true}, {ownPid, false}},
         OrvantaInstanceAdmission::primary,
         {}},
    };
    for (const auto& testCase : cases) {
        AdmissionFixture f;
        for (const auto& [pid, exited] : testCase.listed) f.running->add(pid, exited);
        const auto coordinator = f.make(testCase.environment);
        EXPECT_EQ(coordinator->admit(), testCase.expected) << testCase.name;
        EXPECT_EQ(f.running->activations(), testCase.activated) << testCase.name;
        // Just the primary ends up with the lock: a bypass does not take it, and a copy that
        // defers gives it back.
        const bool locked = testCase.expected == OrvantaInstanceAdmission::primary;
        EXPECT_EQ(coordinator->holdsLock(), locked) << testCase.name;
        // The lock is tried first, so its file exists unless the guard was bypassed.
        EXPECT_EQ(fs::exists(f.lockFile()), testCase.expected != OrvantaInstanceAdmission::testOverride)
            << testCase.name;
        // A copy that defers leaves the lock free for the one it defers to.
        if (testCase.expected == OrvantaInstanceAdmission::duplicateProcess) {
            // `coordinator` is still alive here, so a lock it had kept would make this
            // duplicateLock.
            EXPECT_EQ(f.make()->acquireLock(), OrvantaInstanceAdmission::primary) << testCase.name;
        }
    }
}

TEST(InstanceAdmission, HoldingTheLockOnlyACopyThatHoldsItTooCounts) {
    struct Case {
        const char* name;
        // Three answers are possible: nullopt means the system cannot tell, and that counts like a
        // yes. A definite no is needed for the new copy to become primary.
        std::optional<bool> holds;  // what the system tells about the listed copy
        OrvantaInstanceAdmission expected;
    };
    const Case cases[] = {
        // It lost the race for the lock, or has not reached it yet: it will end itself.
        {"listed copy without the lock", false, OrvantaInstanceAdmission::primary},
        // It holds the lock on a file that was deleted or replaced since.
        {"listed copy holding the lock", true, OrvantaInstanceAdmission::duplicateProcess},
        {"listed copy that cannot be asked", std::nullopt, OrvantaInstanceAdmission::duplicateProcess},
    };
    for (const auto& testCase : cases) {
        AdmissionFixture f;
        f.running->add(100);
        // With no answer set, the simulated copy stays one that cannot be asked.
        if (testCase.holds) f.running->setHoldsLock(100, *testCase.holds);
        const auto coordinator = f.make();
        EXPECT_EQ(coordinator->admit(), testCase.expected) << testCase.name;
        EXPECT_EQ(coordinator->holdsLock(), testCase.expected == OrvantaInstanceAdmission::primary)
            << testCase.name;
        // The admission message must wait until the listed copies are judged; taking the lock is
        // not enough to log it.
        EXPECT_EQ(f.logs->contains("Orvanta primary instance admitted"),
                  testCase.expected == OrvantaInstanceAdmission::primary)
            << testCase.name;
    }
}

TEST(InstanceAdmission, WithoutIdentifierNoCopyIsLookedUpAndTheDefaultLockNameIsUsed) {
    AdmissionFixture f;
    // With an identifier this copy would count as a rival, as it cannot be asked about its lock.
    // Without one it must be ignored, neither blocking admission nor being activated.
    f.running->add(100);
    EXPECT_EQ(OrvantaInstanceCoordinator::defaultLockFileURL(std::nullopt, f.root.path()),
              f.root.path() / "Orvanta" / "org.velmark.Orvanta.lock");
    EXPECT_EQ(f.make({}, std::nullopt)->admit(), OrvantaInstanceAdmission::primary);
    EXPECT_TRUE(f.running->activations().empty());
}

TEST(InstanceAdmission, UnopenableLockFileIsReportedAsSuch) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& lock, const fs::path& root);
        std::errc error;
    };
    const Case cases[] = {
        {"symbolic link at the lock path",
         [](const fs::path& lock, const fs::path& root) {
             fs::create_directories(lock.parent_path());
             std::ofstream(root / "target") << "x";
             // Following this link would open `target` without trouble, so the expected error
             // shows that the link itself is refused.
             fs::create_symlink(root / "target", lock);
         },
         std::errc::too_many_symbolic_link_levels},
        {"dangling link at the lock path",
         [](const fs::path& lock, const fs::path& root) {
             fs::create_directories(lock.parent_path());
             // Creating a file through this link would make `nowhere` appear, which the last check
             // in the loop rules out.
             fs::create_symlink(root / "nowhere", lock);
         },
         std::errc::too_many_symbolic_link_levels},
        {"folder in the way of the application folder",
         [](const fs::path& lock, const fs::path&) { std::ofstream(lock.parent_path()) << "x"; },
         std::errc::not_a_directory},
    };
    for (const auto& testCase : cases) {
        AdmissionFixture f;
        testCase.arrange(f.lockFile(), f.root.path());
        f.running->add(100);
        const auto coordinator = f.make();
        // The lock cannot be tried, so the list decides: live copy 100 makes this a duplicate.
        // Once 100 has exited there is no copy to defer to, and the same coordinator reports
        // lockUnavailable.
        EXPECT_EQ(coordinator->admit(), OrvantaInstanceAdmission::duplicateProcess) << testCase.name;
        f.running->setExited(100);
        EXPECT_EQ(coordinator->admit(), OrvantaInstanceAdmission::lockUnavailable) << testCase.name;
        // A copy that cannot use the lock must end as well, rather than run unguarded.
        EXPECT_TRUE(orvanta::mustTerminate(OrvantaInstanceAdmission::lockUnavailable));
        EXPECT_EQ(coordinator->lockError(), std::make_error_code(testCase.error)) << testCase.name;
        EXPECT_FALSE(coordinator->holdsLock()) << testCase.name;
        // A failed open must not be logged as a lost race, which would send the reader looking for
        // another process.
        EXPECT_FALSE(f.logs->contains("suppressed by cross-process lock")) << testCase.name;
        // The user reading the log learns which file is in the way and why.
        EXPECT_TRUE(f.logs->contains("lock file " + f.lockFile().string() + " could not be opened: " +
                                     std::make_error_code(testCase.error).message()))
            << testCase.name;
        EXPECT_FALSE(fs::exists(f.root.path() / "nowhere")) << testCase.name;
    }
}

TEST(InstanceAdmission, LockFileIsOwnerOnly) {
    AdmissionFixture f;
    const auto coordinator = f.make();
    ASSERT_EQ(coordinator->admit(), OrvantaInstanceAdmission::primary);
    // The mask keeps the nine access bits and drops the special ones. What remains must be 0600,
    // with nothing for group or others.
    EXPECT_EQ(fs::status(f.lockFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
