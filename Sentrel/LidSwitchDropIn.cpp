/*
 * Keeps the sleep setting as the presence of one file in logind's drop-in folder and has logind
 * reread its configuration after each change. The command line is a thin layer over this: "-g"
 * looks for the file, and "-a disablesleep" creates or deletes it. No state is cached, so each
 * query sees what is on disk at that moment.
 */
#include "Sentrel/LidSwitchDropIn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace sentrel {

bool LidSwitchDropIn::sleepDisabled() const {
    struct stat status {};
    // lstat does not follow links, so a symbolic link under this name counts as not disabled.
    return ::lstat(path().c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool LidSwitchDropIn::setSleepDisabled(bool disabled) {
    const auto target = path();
    if (disabled) {
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        if (error) return false;
        // Written beside the target and renamed over it, so logind never reads half a file.
        const auto temporary = folder_ / (std::string(fileName) + ".tmp");
        ::unlink(temporary.c_str());
        // O_EXCL insists on a new file, hence the unlink before it: a leftover from an interrupted
        // run would otherwise block each later attempt.
        const int file =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file < 0) return false;
        const bool written =
            ::write(file, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()) &&
            ::fsync(file) == 0;
        ::close(file);
        if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
            ::unlink(temporary.c_str());
            return false;
        }
    } else if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    // Also reached when the file to remove was already gone. A failed reload returns false but
    // leaves the file change in place.
    return reloadLogind_();
}

int LidSwitchDropIn::runCommandLine(const std::vector<std::string>& arguments, std::string& output) {
    if (arguments == std::vector<std::string>{"-g"}) {
        output = "System-wide power settings:\n SleepDisabled\t\t" +
                 std::string(sleepDisabled() ? "1" : "0") + "\n";
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "-a" && arguments[1] == "disablesleep" &&
        (arguments[2] == "0" || arguments[2] == "1")) {
        return setSleepDisabled(arguments[2] == "1") ? 0 : 1;
    }
    output = "usage: sentrel-power -g | -a disablesleep 0|1\n";
    return 64;
}

}  // namespace sentrel
