#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// One test rig from tests/fixtures: a script that starts real servers (an X session, a private
// bus with mocks, an audio server), prints KEY=VALUE lines and then READY, and runs until it is
// terminated. The rig runs in its own process group with its own work folder; the destructor
// stops it by its process id and waits for it. A rig that cannot run here (exit 77, an early
// exit, no READY in time) is not ready and says why in one line, so the test can skip.
class Rig {
public:
    explicit Rig(const std::string& script, const std::vector<std::string>& arguments = {},
                 std::chrono::seconds timeout = std::chrono::seconds(30));
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool ready() const { return ready_; }
    const std::string& unavailableReason() const { return reason_; }
    // A value the rig printed before READY; empty when it printed none of that name.
    std::string value(const std::string& key) const;
    const std::filesystem::path& workFolder() const { return work_; }
    pid_t pid() const { return pid_; }

private:
    void stop();

    std::filesystem::path work_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string reason_;
    std::map<std::string, std::string> values_;
};

std::filesystem::path fixturesFolder();

// Whether every rig must be ready here (ORVANTA_STRICT_SKIPS=1).
bool rigsAreRequired();

}  // namespace testsupport

// Skips the current test with the rig's reason when the rig cannot run here. Where the machine is
// meant to have every rig (CI sets ORVANTA_STRICT_SKIPS=1), a rig that is not ready fails the
// test instead: it missed its start-up bound like any other rig failure, and runs once more.
#define ORVANTA_REQUIRE_RIG(rig)                                                  \
    do {                                                                          \
        if (!(rig).ready()) {                                                     \
            if (::testsupport::rigsAreRequired())                                 \
                GTEST_FAIL() << "rig unavailable: " << (rig).unavailableReason(); \
            GTEST_SKIP() << "rig unavailable: " << (rig).unavailableReason();     \
        }                                                                         \
    } while (false)
