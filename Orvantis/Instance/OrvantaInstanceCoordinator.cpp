/*
 * Decides at launch whether this process may go on, using an flock on a file and then the list of
 * running copies. admit() tries the bypasses, takes the lock through takeLock(), and picks the
 * list check that fits the result. The open descriptor is the shared state: while it is not
 * negative the lock counts as held, so failure paths must give it up through releaseLock().
 * lockError_ keeps the reason for an unavailable lock.
 */
#include "Orvantis/Instance/OrvantaInstanceCoordinator.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Platform/AtomicFile.hpp"

namespace orvanta {

OrvantaInstanceCoordinator::OrvantaInstanceCoordinator(std::optional<std::string> bundleIdentifier,
                                                       EnvironmentMap environment,
                                                       std::filesystem::path lockFileURL,
                                                       RunningInstancesProvider runningInstances,
                                                       std::int32_t currentProcessIdentifier)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      environment_(std::move(environment)),
      lockFileURL_(std::move(lockFileURL)),
      runningInstances_(std::move(runningInstances)),
      currentProcessIdentifier_(currentProcessIdentifier) {}

OrvantaInstanceCoordinator::~OrvantaInstanceCoordinator() {
    releaseLock();
}

std::filesystem::path OrvantaInstanceCoordinator::defaultLockFileURL(
    const std::optional<std::string>& bundleIdentifier, const std::filesystem::path& applicationSupport) {
    return appSupportDirectory(bundleIdentifier, applicationSupport) /
           (bundleIdentifierOrDefault(bundleIdentifier) + ".lock");
}

OrvantaInstanceCoordinator::EnvironmentMap OrvantaInstanceCoordinator::processEnvironment() {
    EnvironmentMap environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // An entry without "=" is skipped; otherwise the first "=" splits it, so "A=b=c" gives the
        // key "A" and the value "b=c".
        if (equals == std::string_view::npos) continue;
        // emplace keeps the first value when a name occurs twice.
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

bool OrvantaInstanceCoordinator::isXCTestHost(const EnvironmentMap& environment) {
    return environment.contains("XCTestConfigurationFilePath") ||
           environment.contains("XCTestSessionIdentifier") || environment.contains("XCTestBundlePath");
}

// Gives the launch verdict. When the lock is unavailable, a live copy in the list turns the
// verdict into duplicateProcess; with none listed, lockUnavailable is returned.
OrvantaInstanceAdmission OrvantaInstanceCoordinator::admit() {
    // A repeated call must stop here: a second open and flock of the same file would conflict with
    // the lock this process already holds.
    if (holdsLock()) return OrvantaInstanceAdmission::primary;
    // An empty value does not count, so "ORVANTA_INSTANCE=" leaves the guard on.
    if (const auto instance = environment_.find("ORVANTA_INSTANCE");
        instance != environment_.end() && !instance->second.empty()) {
        logger_.info("single-instance guard bypassed for explicit test instance");
        return OrvantaInstanceAdmission::testOverride;
    }
    if (isXCTestHost(environment_)) {
        logger_.info("single-instance guard bypassed for XCTest host");
        return OrvantaInstanceAdmission::testOverride;
    }
    // The lock comes first: the kernel lets exactly one of several copies started at the same
    // moment take it, while each of them would see the others in the process list.
    const auto locked = takeLock();
    // takeLock() has already brought the other copy forward in this case.
    if (locked == OrvantaInstanceAdmission::duplicateLock) return locked;
    // Without the lock, the process list is all that is known.
    const auto other = locked == OrvantaInstanceAdmission::primary ? findLockHolder() : findOtherInstance();
    if (other) {
        // Gives the lock up before the other copy is activated, as this process is going to end;
        // without a lock this does nothing.
        releaseLock();
        if (other->activate) other->activate();
        logger_.notice("duplicate Orvanta process suppressed by Bundle ID check");
        return OrvantaInstanceAdmission::duplicateProcess;
    }
    // Admission is logged only now, because the list check could still have turned a held lock
    // into a duplicate.
    if (locked == OrvantaInstanceAdmission::primary) logAdmitted();
    return locked;
}

// Holding the lock, this copy defers only to one that holds it too, on a lock file that was
// deleted or replaced since. A copy that does not hold it has lost the race or has not reached the
// lock yet, and will end itself; one that cannot be asked counts, to be safe.
std::optional<OrvantaRunningInstance> OrvantaInstanceCoordinator::findLockHolder() const {
    if (!bundleIdentifier_ || !runningInstances_) return std::nullopt;
    for (auto& instance : runningInstances_(*bundleIdentifier_)) {
        if (instance.processIdentifier == currentProcessIdentifier_) continue;
        // An instance without a hasExited function is treated as still running.
        if (instance.hasExited && instance.hasExited()) continue;
        const auto holds = instance.holdsLock ? instance.holdsLock(lockFileURL_) : std::nullopt;
        // An empty optional is not equal to false, so an unknown answer passes this test and the
        // instance is returned.
        if (holds == false) continue;
        return instance;
    }
    return std::nullopt;
}

// Returns the first listed copy that is neither this process nor known to have exited, whether or
// not it holds the lock. Without a bundle identifier or a provider nothing can be listed.
std::optional<OrvantaRunningInstance> OrvantaInstanceCoordinator::findOtherInstance() const {
    if (!bundleIdentifier_ || !runningInstances_) return std::nullopt;
    for (auto& instance : runningInstances_(*bundleIdentifier_)) {
        if (instance.processIdentifier == currentProcessIdentifier_) continue;
        if (instance.hasExited && instance.hasExited()) continue;
        return instance;
    }
    return std::nullopt;
}

// Takes the lock alone, with neither the bypasses nor the process list that admit() adds. Call it
// only while no lock is held, since takeLock() overwrites the descriptor.
OrvantaInstanceAdmission OrvantaInstanceCoordinator::acquireLock() {
    const auto locked = takeLock();
    if (locked == OrvantaInstanceAdmission::primary) logAdmitted();
    return locked;
}

OrvantaInstanceAdmission OrvantaInstanceCoordinator::takeLock() {
    // A failure here is only logged; the open below decides, and succeeds if the folder is usable
    // anyway.
    if (!platform::createPrivateDirectory(lockFileURL_.parent_path()))
        logger_.error("Orvanta instance lock directory {} could not be prepared",
                      base::pub(lockFileURL_.parent_path().string()));

    // Never follow a link: whoever planted one must not get us to create or lock a file elsewhere.
    lockFileDescriptor_ = ::open(lockFileURL_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFileDescriptor_ < 0) {
        lockError_ = std::error_code(errno, std::generic_category());
        logger_.error("Orvanta instance lock file {} could not be opened: {}",
                      base::pub(lockFileURL_.string()), base::pub(lockError_.message()));
        return OrvantaInstanceAdmission::lockUnavailable;
    }
    if (::flock(lockFileDescriptor_, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because the unlock and close in releaseLock() may change errno.
        const int lockErrno = errno;
        // Closes the descriptor at once, otherwise holdsLock() would report a lock that was never
        // obtained.
        releaseLock();
        // EWOULDBLOCK means that another open file holds the lock; other errors say nothing about
        // other copies.
        if (lockErrno != EWOULDBLOCK) {
            lockError_ = std::error_code(lockErrno, std::generic_category());
            logger_.error("Orvanta instance lock on {} could not be taken: {}",
                          base::pub(lockFileURL_.string()), base::pub(lockError_.message()));
            return OrvantaInstanceAdmission::lockUnavailable;
        }
        activateOtherInstance();
        logger_.notice("duplicate Orvanta process suppressed by cross-process lock");
        return OrvantaInstanceAdmission::duplicateLock;
    }
    // Drops the reason left by an earlier failed attempt.
    lockError_.clear();
    return OrvantaInstanceAdmission::primary;
}

void OrvantaInstanceCoordinator::logAdmitted() const {
    logger_.notice("Orvanta primary instance admitted pid={}", base::pub(currentProcessIdentifier_));
}

void OrvantaInstanceCoordinator::activateOtherInstance() const {
    if (const auto other = findOtherInstance(); other && other->activate) other->activate();
}

// May be called repeatedly: the descriptor is reset to -1, so the destructor does nothing after an
// explicit release. The lock file itself stays on disk.
void OrvantaInstanceCoordinator::releaseLock() {
    if (lockFileDescriptor_ < 0) return;
    ::flock(lockFileDescriptor_, LOCK_UN);
    ::close(lockFileDescriptor_);
    lockFileDescriptor_ = -1;
}

}  // namespace orvanta
