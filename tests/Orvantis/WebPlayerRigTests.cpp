// The player rig leaves the machine as it found it: its browsers are stopped before they can
// remove their own temporary folders, so those must be inside the rig's folder, which goes with it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Support/Rig.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;

// TMPDIR pointed at `folder` for as long as it lives, for the rig and everything it starts.
class WebPlayerRigTemporaryFolder {
public:
    explicit WebPlayerRigTemporaryFolder(const fs::path& folder) {
        if (const char* value = ::getenv("TMPDIR")) previous_ = value;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~WebPlayerRigTemporaryFolder() {
        if (previous_) {
            ::setenv("TMPDIR", previous_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> previous_;
};

TEST(WebPlayerRigTest, ItsBrowsersLeaveNothingInTheTemporaryFolder) {
    for (const char* browser : {"chromium", "firefox"}) {
        SCOPED_TRACE(browser);
        testsupport::TemporaryDirectory temporary;
        {
            const WebPlayerRigTemporaryFolder pointed(temporary.path());
            testsupport::Rig rig("web-player.sh", {browser});
            ORVANTA_REQUIRE_RIG(rig);
        }
        std::string left;
        for (const auto& entry : fs::directory_iterator(temporary.path()))
            left += entry.path().string() + "\n";
        EXPECT_EQ(left, "");
    }
}

}  // namespace
