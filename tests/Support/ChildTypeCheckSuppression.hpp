#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// Leaves the undefined-behaviour sanitizer's type check ("vptr") out of the death-test children
// started afresh (the "threadsafe" style) while one of these lives; every other check stays on.
// For a child that runs at the process's descriptor limit: the check reads an object's type by
// writing it through a pipe, and with no pipe to be had it reports a virtual call on any type it
// has not seen before as one on a bad object.
//
// The suppression alone does not catch that every time. GCC's checker runtime reads its options
// and suppressions only when it first has something to report, and reads them from files
// (/proc/self/environ, the suppressions file): when that first moment comes with no descriptor
// free, it knows neither, and its false report ends the child. So the child, which runs its test
// again up to the death-test statement and builds one of these too, has the runtime read them
// here, while descriptors are still free.
class ChildTypeCheckSuppression {
public:
    ChildTypeCheckSuppression();
    ~ChildTypeCheckSuppression();
    ChildTypeCheckSuppression(const ChildTypeCheckSuppression&) = delete;
    ChildTypeCheckSuppression& operator=(const ChildTypeCheckSuppression&) = delete;

private:
    bool child_ = false;
    std::filesystem::path file_;
    std::optional<std::string> inheritedOptions_;
};

}  // namespace testsupport
