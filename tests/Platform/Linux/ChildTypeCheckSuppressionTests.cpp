// A death-test child that leaves the type check out keeps it out at the descriptor limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Support/ChildTypeCheckSuppression.hpp"

namespace {

// A type nothing else calls through, so the check has never seen it.
struct TypeFirstCheckedAtTheLimit {
    virtual ~TypeFirstCheckedAtTheLimit() = default;
    virtual int kind() const { return 2; }
};

// With not one descriptor left, the type check cannot read a type it has not seen and reports a bad
// object. Even when that is the checker's first report, the suppression holds. The descriptor-limit
// flood relies on this at a moment the flood's timing chooses; here it is chosen.
TEST(ChildTypeCheckSuppressionTests, AFirstFalseReportWithNoDescriptorFreeIsSuppressed) {
    const testsupport::ChildTypeCheckSuppression typeCheckLeftOut;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit saved{};
            ::getrlimit(RLIMIT_NOFILE, &saved);
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(lowest);
            rlimit noneFree = saved;
            noneFree.rlim_cur = static_cast<rlim_t>(lowest);
            ::setrlimit(RLIMIT_NOFILE, &noneFree);
            TypeFirstCheckedAtTheLimit probe;
            TypeFirstCheckedAtTheLimit* volatile object = &probe;
            const int kind = object->kind();
            ::setrlimit(RLIMIT_NOFILE, &saved);
            ::_exit(kind == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
