#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace testsupport {

// A death-test child started afresh (the "threadsafe" style) has gtest's event printing switched
// off, so its failures would show nowhere, whatever its standard streams point at. While one of
// these lives, each failure is written to standard error as it happens, the stream the parent
// shows when the child's exit is not the expected one; `failed` tells the child how to exit.
class FailuresToStandardError : public ::testing::ScopedFakeTestPartResultReporter {
public:
    FailuresToStandardError();

    void ReportTestPartResult(const ::testing::TestPartResult& result) override;
    bool failed() const;

private:
    ::testing::TestPartResultArray results_;
};

}  // namespace testsupport
