/*
 * Intercepts gtest results from all threads, prints each failure at once and stores every result
 * in an array that `failed` later searches.
 */
#include "Support/FailuresToStandardError.hpp"

#include <cstdio>

namespace testsupport {

// The base only keeps the array's address until a result comes.
FailuresToStandardError::FailuresToStandardError()
    : ScopedFakeTestPartResultReporter(INTERCEPT_ALL_THREADS, &results_) {}

void FailuresToStandardError::ReportTestPartResult(const ::testing::TestPartResult& result) {
    if (result.failed()) {
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "unknown file",
                     result.line_number(), result.message());
    }
    // The base class appends the result to `results_`; without this call `failed` would find
    // nothing.
    ScopedFakeTestPartResultReporter::ReportTestPartResult(result);
}

bool FailuresToStandardError::failed() const {
    for (int index = 0; index < results_.size(); ++index) {
        if (results_.GetTestPartResult(index).failed()) return true;
    }
    return false;
}

}  // namespace testsupport
