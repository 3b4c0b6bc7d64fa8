#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Linux/XdgUrlOpener.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace platform {
namespace {

// A stand-in for xdg-open that records its single argument and exits with the given status.
std::filesystem::path writeOpener(const std::filesystem::path& folder, int status) {
    const auto script = folder / "opener";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (folder / "argument").string()
                          << "\"\nexit " << status << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::string readArgument(const std::filesystem::path& folder) {
    std::stringstream text;
    text << std::ifstream(folder / "argument").rdbuf();
    return text.str();
}

TEST(XdgUrlOpenerTests, PassesTheAddressAsOneArgumentWithoutAShell) {
    testsupport::TemporaryDirectory folder;
    XdgUrlOpener opener(writeOpener(folder.path(), 0).string());
    const std::string address = "x-scheme:a b;touch " + (folder.path() / "injected").string() + " $(id)";
    EXPECT_TRUE(opener.openUrl(address));
    EXPECT_EQ(readArgument(folder.path()), address);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "injected"));
}

TEST(XdgUrlOpenerTests, ReportsFailureFromExitStatusMissingProgramOrOptionLikeArgument) {
    testsupport::TemporaryDirectory folder;
    EXPECT_FALSE(XdgUrlOpener(writeOpener(folder.path(), 3).string()).openUrl("x-scheme:none"));
    EXPECT_FALSE(XdgUrlOpener((folder.path() / "missing").string()).openUrl("x-scheme:none"));
    XdgUrlOpener opener(writeOpener(folder.path(), 0).string());
    EXPECT_FALSE(opener.openUrl("--version"));
    EXPECT_TRUE(opener.openFile(folder.path()));
}

}  // namespace
}  // namespace platform
