// The accessibility settings of the desktop the session names: which program each desktop
// opens, where it is looked for, and a stand-in settings program really started from a
// temporary PATH.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Linux/DesktopAccessibilitySettings.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Command = std::optional<std::vector<std::string>>;

// A desktop where exactly `installed` programs are found, in /usr/bin.
DesktopAccessibilitySettings::ProgramFinder installedPrograms(std::set<std::string> installed) {
    // The set moves into the returned function, so the finder goes on working after the argument
    // is gone. A name outside the set gives nullopt, the same answer a search without a match
    // gives.
    return [installed = std::move(installed)](std::string_view name) -> std::optional<std::string> {
        // A std::set of std::string with the default ordering cannot be searched by string_view,
        // hence the temporary string.
        if (!installed.contains(std::string(name))) return std::nullopt;
        return "/usr/bin/" + std::string(name);
    };
}

// Each row hands command() a desktop list and a finder that answers from a set, so the outcome
// does not depend on what the machine running the test has installed. An expected nullopt means
// there is no command to run at all.
TEST(DesktopAccessibilitySettings, EachDesktopOpensItsOwnAccessibilityPageWhereItsProgramIsInstalled) {
    // Holds every program the rows expect, and both KDE names at once. Rows using it therefore
    // also show preference: KDE takes systemsettings here, and systemsettings5 only in the row
    // where that is the sole one installed.
    const std::set<std::string> everything{
        "gnome-control-center",         "budgie-control-center", "systemsettings",   "systemsettings5",
        "xfce4-accessibility-settings", "mate-at-properties",    "cinnamon-settings"};
    struct Case {
        const char* desktops;
        std::set<std::string> installed;
        Command expected;
    };
    // Names are compared without regard to case ("gnome") but as whole entries, so
    // "GNOME-Flashback-ish" does not count as GNOME. Entries are tried from the left:
    // "ubuntu:GNOME" passes over the unknown ubuntu, and "::KDE:" passes over its empty entries to
    // reach KDE.
    const Case cases[] = {
        {"GNOME", everything, {{"/usr/bin/gnome-control-center", "universal-access"}}},
        {"ubuntu:GNOME", everything, {{"/usr/bin/gnome-control-center", "universal-access"}}},
        {"gnome", everything, {{"/usr/bin/gnome-control-center", "universal-access"}}},
        {"KDE", everything, {{"/usr/bin/systemsettings", "kcm_access"}}},
        {"KDE", {"systemsettings5"}, {{"/usr/bin/systemsettings5", "kcm_access"}}},
        {"XFCE", everything, {{"/usr/bin/xfce4-accessibility-settings"}}},
        {"MATE", everything, {{"/usr/bin/mate-at-properties"}}},
        {"X-Cinnamon", everything, {{"/usr/bin/cinnamon-settings", "accessibility"}}},
        {"Budgie:GNOME", everything, {{"/usr/bin/budgie-control-center", "universal-access"}}},
        // The more specific desktop lacks its program: the next one named is asked.
        {"Budgie:GNOME", {"gnome-control-center"}, {{"/usr/bin/gnome-control-center", "universal-access"}}},
        {"::KDE:", everything, {{"/usr/bin/systemsettings", "kcm_access"}}},
        // No settings known or none installed: nothing opens and the user is told instead.
        {"GNOME", {}, std::nullopt},
        {"KDE", {"gnome-control-center"}, std::nullopt},
        {"LXQt", everything, std::nullopt},
        {"", everything, std::nullopt},
        {"GNOME-Flashback-ish", everything, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktops);
        EXPECT_EQ(DesktopAccessibilitySettings::command(c.desktops, installedPrograms(c.installed)),
                  c.expected);
    }
}

// The unnamed stream is destroyed at the end of its statement, so the text is written and the file
// closed before the mode changes. That matters for scripts run afterwards, because Linux refuses
// to execute a file still open for writing. The mode is replaced outright, so the umask has no say
// in it.
void writeProgram(const fs::path& file, const std::string& text, fs::perms permissions) {
    std::ofstream(file) << text;
    fs::permissions(file, permissions);
}

TEST(DesktopAccessibilitySettings, ProgramsAreFoundOnlyAsExecutableFilesInAbsoluteFolders) {
    testsupport::TemporaryDirectory folder;
    const auto plain = folder.path() / "plain";
    const auto programs = folder.path() / "programs";
    fs::create_directories(plain);
    fs::create_directories(programs);
    // A folder bearing the program's name. Folders normally carry execute bits, so a check of
    // those bits alone would take it for a program.
    fs::create_directories(plain / "xfce4-accessibility-settings");
    // A regular file under the right name but without an execute bit, the other kind of false
    // match.
    writeProgram(plain / "mate-at-properties", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    for (const auto* name : {"mate-at-properties", "xfce4-accessibility-settings"})
        writeProgram(programs / name, "#!/bin/sh\n", fs::perms::owner_all);

    // The folder of false matches comes first, so finding the entries in "programs" proves that
    // the search goes on after an unusable match instead of stopping there.
    const std::string path = plain.string() + ":" + programs.string();
    struct Case {
        const char* name;
        std::string searchPath;
        std::optional<std::string> expected;
    };
    // The name with "../" would lead from plain to a real executable in programs, so only a rule
    // about the name itself can turn it down. An empty name joined to a folder would give the
    // folder.
    const Case cases[] = {
        {"mate-at-properties", path, (programs / "mate-at-properties").string()},
        {"xfce4-accessibility-settings", path, (programs / "xfce4-accessibility-settings").string()},
        {"mate-at-properties", "", std::nullopt},
        {"mate-at-properties", "relative:" + plain.string(), std::nullopt},
        {"../programs/mate-at-properties", plain.string(), std::nullopt},
        {"", path, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + c.searchPath);
        EXPECT_EQ(DesktopAccessibilitySettings::findProgram(c.name, c.searchPath), c.expected);
    }
}

// A file that is missing or cannot be opened reads as an empty string, so callers first make sure
// that it is there.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits a bounded while for a file a child writes as it starts.
bool appears(const fs::path& file) {
    // At most 500 waits of 10 ms, about five seconds. A file that is already there returns at
    // once.
    for (int tries = 0; tries < 500; ++tries) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DesktopAccessibilitySettings, TheSettingsProgramRunsFromPathWithThePageAndItsEndTellsWhetherItOpened) {
    struct Case {
        const char* name;
        // How the stand-in ends after recording its arguments.
        const char* ending;
        bool opened;
    };
    // The exit status counts only if it comes within the answer time: 0 means opened and 3 means
    // refused. A program still running when that time is up counts as opened too.
    const Case cases[] = {
        {"handed to a running window", "exit 0", true},
        {"showing its own window", "exec sleep 30", true},
        {"refusing the page", "exit 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TemporaryDirectory folder;
        const auto program = folder.path() / "gnome-control-center";
        const auto record = folder.path() / "arguments";
        const auto pidFile = folder.path() / "pid";
        // Both files are written under a ".part" name and then renamed, so once the final name
        // exists its content is complete. The process number is recorded first, and exec keeps it,
        // so it is still the right one after the shell has become sleep.
        writeProgram(program,
                     "#!/bin/sh\n"
                     "echo $$ > '" +
                         pidFile.string() + ".part' && mv '" + pidFile.string() + ".part' '" +
                         pidFile.string() + "'\n" + "printf '%s\\n' \"$0\" \"$@\" > '" + record.string() +
                         ".part' && mv '" + record.string() + ".part' '" + record.string() + "'\n" +
                         c.ending + "\n",
                     fs::perms::owner_all);
        // The search has to get past a folder that does not exist, and the desktop list past an
        // entry without settings. The half second is how long open() gives the program to fail.
        DesktopAccessibilitySettings settings({.desktops = "ubuntu:GNOME",
                                               .searchPath = "/nonexistent:" + folder.path().string(),
                                               .answerSeconds = 0.5});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(settings.open(), c.opened);
        // Five seconds lies well above the 0.5 second answer time and well below the 30 seconds of
        // the sleeping script, so waiting for that script to end would show.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "a settings window that stays open is not waited for";
        ASSERT_TRUE(appears(record));
        // printf repeats its format for each argument, giving one line for the path the script was
        // started by and one for the page. A further argument would add a line and fail the
        // comparison.
        EXPECT_EQ(readWhole(record), program.string() + "\nuniversal-access\n");
        ASSERT_TRUE(appears(pidFile));
        // The stand-in that keeps its window open is ours to end.
        const auto pid = std::stoi(readWhole(pidFile));
        // Only the sleeping script is still alive. The other two have exited, and their numbers
        // may by now belong to some other process.
        if (std::string(c.ending).starts_with("exec")) ::kill(pid, SIGTERM);
    }
}

// The one program in the folder leaves a file named "ran" when it runs, so a fallback to whatever
// settings program can be found would leave a trace.
TEST(DesktopAccessibilitySettings, NothingStartsWhereTheDesktopsProgramIsNotInstalled) {
    testsupport::TemporaryDirectory folder;
    // Another desktop's program is there; the session's own is not.
    writeProgram(folder.path() / "systemsettings",
                 "#!/bin/sh\ntouch '" + (folder.path() / "ran").string() + "'\n", fs::perms::owner_all);
    DesktopAccessibilitySettings settings({.desktops = "GNOME", .searchPath = folder.path().string()});
    EXPECT_FALSE(settings.open());
    EXPECT_FALSE(fs::exists(folder.path() / "ran"));
}

}  // namespace
}  // namespace platform
