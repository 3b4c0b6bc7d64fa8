// A sanitized program leaves the undefined-behaviour checker's own records out of the address
// sanitizer's globals (cmake/SanitizerGlobals.cpp): the program's own globals must still be guarded.
#include <gtest/gtest.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)

namespace {

int guardedGlobal[4] = {1, 2, 3, 4};

int readGuardedGlobal(std::size_t index) {
    // Through a pointer, past the bounds check that knows the array's length; volatile, so that the
    // compiler can neither see the overrun nor fold the read away.
    const int* elements = guardedGlobal;
    volatile std::size_t at = index;
    return elements[at];
}

TEST(SanitizedProgram, AnOverrunOfAProgramGlobalIsCaught) {
    EXPECT_EQ(readGuardedGlobal(3), 4);
    EXPECT_DEATH(readGuardedGlobal(4), "global-buffer-overflow");
}

}  // namespace

#endif
