/*
 * Checks how a login item kept as a desktop entry in an autostart folder is written, recognised,
 * repaired and removed. Tests that touch the disk build the service from a folder inside a fresh
 * temporary directory and a program path, so the user's own settings stay out of it. The entry is
 * put at entryPath() either by registerItem() or by the test itself, and the outcome is read back
 * through status() or the file's text. Tests that write the entry by hand create its parent folder
 * first, since an ofstream creates no folders.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Platform/Linux/AutostartLoginItemService.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;
using platform::AutostartLoginItemService;
using platform::LoginItemStatus;

// A file that cannot be opened gives an empty string, so a missing entry shows up as a failed
// comparison and not as an exception.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AutostartLoginItemService, RegisterAndUnregisterThroughTheAutostartEntry) {
    testsupport::TemporaryDirectory root;
    AutostartLoginItemService service(root.path() / "config", fs::path("/opt/Orvanta/bin/Orvanta"));
    EXPECT_EQ(service.entryPath(), root.path() / "config/autostart/org.velmark.Orvanta.desktop");
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(service.registerItem().has_value());
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    const auto entry = readText(service.entryPath());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The newline at the front pins Exec to the start of a line, and the one at the end shows that
    // nothing follows the login mark.
    EXPECT_NE(entry.find("\nExec=\"/opt/Orvanta/bin/Orvanta\" --login-item\n"), std::string::npos);

    ASSERT_TRUE(service.unregisterItem().has_value());
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    // Removing an entry that is already gone is a success, so callers need not check the status
    // first.
    EXPECT_TRUE(service.unregisterItem().has_value());
}

TEST(AutostartLoginItemService, OnlyOurLiveEntryCountsAsEnabled) {
    struct Case {
        const char* name;
        std::string text;
        LoginItemStatus expected;
    };
    const std::string exec = "Exec=\"/opt/Orvanta\" --login-item\n";
    // The first two cases show what is tolerated: comment lines, spaces around the equals sign, a
    // carriage return, and a later group with an Exec of its own.
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nType=Application\n" + exec, LoginItemStatus::enabled},
        {"ours with comments and other groups",
         "# kept by hand\n[Desktop Entry]\nType = Application\r\n" + exec +
             "[Desktop Action x]\nExec=other\n",
         LoginItemStatus::enabled},
        {"hidden by the user", "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n",
         LoginItemStatus::notRegistered},
        {"switched off", "[Desktop Entry]\nType=Application\n" + exec + "X-GNOME-Autostart-enabled=false\n",
         LoginItemStatus::notRegistered},
        {"another executable", "[Desktop Entry]\nType=Application\nExec=\"/old/Orvanta\" --login-item\n",
         LoginItemStatus::notRegistered},
        {"without login mark", "[Desktop Entry]\nType=Application\nExec=\"/opt/Orvanta\"\n",
         LoginItemStatus::notRegistered},
        {"not a desktop entry", "garbage", LoginItemStatus::notRegistered},
    };
    for (const auto& testCase : cases) {
        testsupport::TemporaryDirectory root;
        AutostartLoginItemService service(root.path(), fs::path("/opt/Orvanta"));
        fs::create_directories(service.entryPath().parent_path());
        // The temporary stream is destroyed at the end of this statement, which writes out and
        // closes the file before status() reads it.
        std::ofstream(service.entryPath()) << testCase.text;
        EXPECT_EQ(service.status(), testCase.expected) << testCase.name;
    }
}

TEST(AutostartLoginItemService, StaleEntryIsReplacedOnRegistration) {
    testsupport::TemporaryDirectory root;
    AutostartLoginItemService service(root.path(), fs::path("/opt/Orvanta"));
    fs::create_directories(service.entryPath().parent_path());
    // The foreign Exec and Hidden=true would each be enough for notRegistered, so enabled below
    // means that neither still counts.
    std::ofstream(service.entryPath()) << "[Desktop Entry]\nType=Application\nExec=/old\nHidden=true\n";
    ASSERT_TRUE(service.registerItem().has_value());
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
}

TEST(AutostartLoginItemService, EntryOfARemovedProgramIsRewrittenForThisOne) {
    testsupport::TemporaryDirectory root;
    // The entry for this program spells the name 50%% while the file on disk is called 50%.
    // Looking for the doubled form would find nothing, and a living copy's entry would be taken
    // over.
    const fs::path present = root.path() / "bin/Orvanta 50%";
    fs::create_directories(present.parent_path());
    std::ofstream(present) << "#!/bin/sh\n";
    const std::string gone = (root.path() / "build/gone/Orvanta").string();
    struct Case {
        const char* name;
        std::string text;
        bool rewritten;
    };
    // A rewrite needs all of these together: an Exec with our login mark, a program that no longer
    // exists, and an entry that is not switched off. The escaped case takes its line from
    // execLine(), so reading has to reverse exactly what writing produces.
    const Case cases[] = {
        {"program removed", "[Desktop Entry]\nType=Application\nExec=\"" + gone + "\" --login-item\n", true},
        {"program removed, its path written with escapes",
         "[Desktop Entry]\nType=Application\nExec=" +
             *AutostartLoginItemService("/c", root.path() / "old \"5%\"/$HOME`\\Orvanta").execLine() + "\n",
         true},
        {"another copy that still exists",
         "[Desktop Entry]\nType=Application\nExec=\"" + present.parent_path().string() +
             "/Orvanta 50%%\" --login-item\n",
         false},
        {"switched off by the user",
         "[Desktop Entry]\nType=Application\nExec=\"" + gone + "\" --login-item\nHidden=true\n", false},
        {"not written by us", "[Desktop Entry]\nType=Application\nExec=" + gone + "\n", false},
        {"another program's login argument",
         "[Desktop Entry]\nType=Application\nExec=\"" + gone + "\" --minimized\n", false},
    };
    for (const auto& testCase : cases) {
        testsupport::TemporaryDirectory config;
        AutostartLoginItemService service(config.path(), fs::path("/usr/bin/Orvanta"));
        fs::create_directories(service.entryPath().parent_path());
        std::ofstream(service.entryPath()) << testCase.text;
        EXPECT_EQ(service.replaceEntryOfMissingProgram(), testCase.rewritten) << testCase.name;
        // None of the prepared entries names /usr/bin/Orvanta, so enabled can only come from a
        // rewrite.
        EXPECT_EQ(service.status() == LoginItemStatus::enabled, testCase.rewritten) << testCase.name;
        if (!testCase.rewritten) {
            EXPECT_EQ(readText(service.entryPath()), testCase.text) << testCase.name;
        }
    }
    // Nothing to do without an entry.
    AutostartLoginItemService service(root.path() / "none", fs::path("/usr/bin/Orvanta"));
    EXPECT_FALSE(service.replaceEntryOfMissingProgram());
    EXPECT_FALSE(fs::exists(service.entryPath()));
}

TEST(AutostartLoginItemService, QuotesTheExecutableAsDesktopEntriesRequire) {
    // Two layers of escaping add up. Quoting the argument turns a double quote into \", and the
    // string value then doubles the backslash to \\". A backslash itself grows from one to two to
    // four, and a percent sign is doubled because a single one starts a field code.
    EXPECT_EQ(AutostartLoginItemService("/c", fs::path("/opt/My Apps/50% \"x\"/$HOME`\\Orvanta")).execLine(),
              R"("/opt/My Apps/50%% \\"x\\"/\\$HOME\\`\\\\Orvanta" --login-item)");
    EXPECT_FALSE(AutostartLoginItemService("/c", fs::path("/opt/line\nbreak")).execLine().has_value());
    EXPECT_FALSE(AutostartLoginItemService("/c", fs::path("relative/Orvanta")).execLine().has_value());
}

TEST(AutostartLoginItemService, UnusableFolderIsARefusalWithTheSystemText) {
    testsupport::TemporaryDirectory root;
    // A regular file holds the name the folder needs, so creating the folder fails whatever the
    // permissions, even for root.
    std::ofstream(root.path() / "autostart") << "a file where the folder belongs";
    AutostartLoginItemService service(root.path(), fs::path("/opt/Orvanta"));
    const auto registered = service.registerItem();
    ASSERT_FALSE(registered.has_value());
    EXPECT_FALSE(registered.error().empty());
    // The entry's path now runs through a regular file, and status() says that it cannot tell
    // instead of claiming that nothing is registered.
    EXPECT_EQ(service.status(), LoginItemStatus::unknown);
}

}  // namespace
