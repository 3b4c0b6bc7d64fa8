#pragma once

#include <string_view>

namespace orvanta {

// Who this build is: the project's name and version and the commit it was built from, given by
// the build itself. The About page, the support e-mail and the stored settings all read it here.
struct ApplicationBuild {
    std::string_view name;
    std::string_view version;
    // The commit, abbreviated; empty when the build did not come from a repository.
    std::string_view build;
};

const ApplicationBuild& applicationBuild();

}  // namespace orvanta
