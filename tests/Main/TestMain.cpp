// The entry point of every test program. Beside what gtest_main does, it makes a skipped case
// visible: a program in which a case skipped and none failed exits with skippedExitCode, which
// CTest is told means "skipped" rather than "passed", and each skipped case is written with its
// reason to the file named by ORVANTA_SKIP_LOG, which scripts/test lists at the end of a run.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Also the exit code by which the rig scripts say they cannot run here.
constexpr int skippedExitCode = 77;

class SkipRecorder final : public testing::EmptyTestEventListener {
public:
    bool anySkipped() const { return anySkipped_; }

    void OnTestEnd(const testing::TestInfo& test) override {
        const auto* result = test.result();
        if (result == nullptr || !result->Skipped()) return;
        anySkipped_ = true;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i) {
            const auto& part = result->GetTestPartResult(i);
            if (part.skipped() && part.message() != nullptr) reason = flattened(part.message());
        }
        // A suite skipped as a whole in its SetUpTestSuite gives the reason there, not to its cases.
        if (reason.empty()) reason = suiteReason();
        if (reason.empty()) reason = "(no reason given)";
        write(std::string(test.test_suite_name()) + "." + test.name() + "\t" + reason + "\n");
    }

private:
    static std::string suiteReason() {
        const auto* suite = testing::UnitTest::GetInstance()->current_test_suite();
        if (suite == nullptr) return {};
        const auto& result = suite->ad_hoc_test_result();
        for (int i = 0; i < result.total_part_count(); ++i) {
            const auto& part = result.GetTestPartResult(i);
            if (part.skipped() && part.message() != nullptr) return flattened(part.message());
        }
        return {};
    }

    static std::string flattened(std::string text) {
        for (char& c : text) {
            if (c == '\n' || c == '\t') c = ' ';
        }
        return text;
    }

    static void write(const std::string& line) {
        const char* path = std::getenv("ORVANTA_SKIP_LOG");
        if (path == nullptr || *path == '\0') return;
        // One write of a short line to a file opened for appending: test programs running in
        // parallel add whole lines without interleaving them.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }

    bool anySkipped_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    auto* recorder = new SkipRecorder;
    testing::UnitTest::GetInstance()->listeners().Append(recorder);
    const int result = RUN_ALL_TESTS();
    if (result != 0) return result;
    return recorder->anySkipped() ? skippedExitCode : 0;
}
