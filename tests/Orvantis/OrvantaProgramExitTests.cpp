// The built application ended by a quit signal at any moment of its start: whatever it had started
// by then (the secure listener, the TV remote's host, the workers that hash and sign) ends before
// the process does, so the leak checker of a sanitized build finds nothing at exit.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/ChildProgram.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::readTextFile;

struct ExitTestRun {
    testsupport::TemporaryDirectory folder;
    std::chrono::milliseconds moment{};
    std::unique_ptr<testsupport::ChildProgram> program;
    std::optional<std::chrono::steady_clock::time_point> launched;
    bool signalled = false;
    fs::path log() const { return folder.path() / "program.log"; }
};

// A quit signal is the program's own to handle once the application has finished launching; before
// that it ends the process at once, and the leak checker never runs. So the moments are counted
// from that point and spread evenly over the 1.5 s that follow it (the remote's host, the listener
// and the status menu start then), in an order that covers the whole span early. Several programs
// run at once, a new one starting as one ends: the fault showed most on a busy machine.
TEST(OrvantaProgramExit, ASigtermAnywhereInTheFirstSecondsLeavesNothingForTheLeakChecker) {
    constexpr int runs = 60;
    constexpr int together = 6;
    constexpr auto span = 1500ms;
    const auto startRun = [&](int index) {
        auto run = std::make_unique<ExitTestRun>();
        // 7 and 60 have no common factor, so every moment comes once.
        run->moment = std::chrono::duration_cast<std::chrono::milliseconds>(span * (index * 7 % runs) / runs);
        const auto home = run->folder.path() / "home";
        fs::create_directories(home);
        run->program = std::make_unique<testsupport::ChildProgram>(ORVANTA_EXECUTABLE, home, run->log());
        return run;
    };
    // Its status and output, once it ended; the next run takes its place.
    const auto check = [](const ExitTestRun& run, std::optional<int> status) {
        SCOPED_TRACE("SIGTERM " + std::to_string(run.moment.count()) + " ms after the launch");
        const auto text = readTextFile(run.log());
        EXPECT_TRUE(run.signalled) << "it ended by itself\n" << text;
        EXPECT_EQ(status, 0) << text;
        for (const char* report :
             {"LeakSanitizer", "AddressSanitizer", "runtime error", "work still running at the end"})
            EXPECT_EQ(text.find(report), std::string::npos) << text;
    };
    std::vector<std::unique_ptr<ExitTestRun>> running;
    int next = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5min;
    while (next < runs || !running.empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the runs took too long";
        while (next < runs && running.size() < together) running.push_back(startRun(next++));
        for (auto& run : running) {
            ASSERT_TRUE(run->program->started());
            const auto now = std::chrono::steady_clock::now();
            if (run->signalled) {
                if (const auto status = run->program->waitForExit(0ms)) {
                    check(*run, status);
                    run.reset();
                }
            } else if (!run->launched) {
                if (const auto status = run->program->waitForExit(0ms)) {
                    check(*run, status);
                    run.reset();
                } else if (readTextFile(run->log()).find("applicationDidFinishLaunching") !=
                           std::string::npos) {
                    run->launched = now;
                }
            } else if (now >= *run->launched + run->moment) {
                run->program->signal(SIGTERM);
                run->signalled = true;
            }
        }
        std::erase(running, nullptr);
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace
