#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

// A desktop of its own for links: XDG folders in a temporary folder where one application,
// registered in mimeapps.list as the handler of the given schemes, writes each address it gets
// to a file and then keeps running, as a browser does. Nothing of the user's own desktop is read.
class UrlHandlerDesktop {
public:
    explicit UrlHandlerDesktop(const std::vector<std::string>& schemes);
    // Ends every handler that was started.
    ~UrlHandlerDesktop();

    // The variables that point a launched program at this desktop.
    std::vector<std::string> environment() const;
    // The addresses handled so far, in order.
    std::vector<std::string> handled() const;
    // Waits up to `limit` for the first address to arrive.
    std::optional<std::string> waitForAddress(std::chrono::milliseconds limit) const;
    // The process identifiers of the handlers started so far, and whether each still runs.
    std::vector<pid_t> handlerProcesses() const;
    static bool isRunning(pid_t process);

private:
    TemporaryDirectory folder_;
};

}  // namespace testsupport
