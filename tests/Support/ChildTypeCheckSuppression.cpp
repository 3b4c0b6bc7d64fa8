#include "Support/ChildTypeCheckSuppression.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

namespace {

// Set in the parent for its children; a process that finds it is such a child.
constexpr const char* kFileVariable = "ORVANTA_CHILD_TYPE_CHECK_SUPPRESSIONS";

// No other code calls through this type, so the check has never seen it and must read it.
struct TypeCheckSettingsProbe {
    virtual ~TypeCheckSettingsProbe() = default;
    virtual int kind() const { return 1; }
};

// Leaves exactly one descriptor free (the limit just above the lowest free one) and calls through
// a type never seen: too few descriptors for the check's pipe, so it has a false report to make,
// and enough for the runtime to read its files one at a time first; the suppression then drops
// the report. Threads of the child are idle here and take no descriptor meanwhile.
void loadCheckerSettings() {
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) return;
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowest < 0) return;
    ::close(lowest);
    rlimit oneFree = saved;
    oneFree.rlim_cur = static_cast<rlim_t>(lowest) + 1;
    if (::setrlimit(RLIMIT_NOFILE, &oneFree) != 0) return;
    TypeCheckSettingsProbe probe;
    // Through a pointer the compiler cannot see into, so the call stays virtual and checked.
    TypeCheckSettingsProbe* volatile object = &probe;
    static_cast<void>(object->kind());
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

ChildTypeCheckSuppression::ChildTypeCheckSuppression() {
    if (std::getenv(kFileVariable) != nullptr) {
        child_ = true;
        loadCheckerSettings();
        return;
    }
    file_ = std::filesystem::temp_directory_path() /
            ("orvanta-child-type-check-" + std::to_string(::getpid()) + ".supp");
    if (std::FILE* file = std::fopen(file_.c_str(), "w")) {
        // By source file, which needs nothing read at the time of the report, and by the type
        // found, when it could be read.
        std::fputs("vptr:*\nvptr_check:*\n", file);
        std::fclose(file);
    }
    if (const char* inherited = std::getenv("UBSAN_OPTIONS")) inheritedOptions_ = inherited;
    const std::string options =
        (inheritedOptions_ && !inheritedOptions_->empty() ? *inheritedOptions_ + ":" : std::string()) +
        "suppressions=" + file_.string();
    ::setenv("UBSAN_OPTIONS", options.c_str(), 1);
    ::setenv(kFileVariable, file_.c_str(), 1);
}

ChildTypeCheckSuppression::~ChildTypeCheckSuppression() {
    if (child_) return;
    if (inheritedOptions_) {
        ::setenv("UBSAN_OPTIONS", inheritedOptions_->c_str(), 1);
    } else {
        ::unsetenv("UBSAN_OPTIONS");
    }
    ::unsetenv(kFileVariable);
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace testsupport
