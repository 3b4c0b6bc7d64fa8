// Which processes run the application a now-playing session names: by program name, and through
// the program its desktop entry starts when the entry is named otherwise.
#include <gtest/gtest.h>

#include <fstream>

#include "Orvantis/Media/RunningProcessIdentifiers.hpp"
#include "Platform/Linux/MprisDesktopApplications.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// A process in a made-up process table, owned by this user since this test made it.
void addProcess(const fs::path& procRoot, int pid, const std::string& program) {
    const auto folder = procRoot / std::to_string(pid);
    writeFile(folder / "comm", program + "\n");
    fs::create_symlink("/usr/bin/" + program, folder / "exe");
}

void addEntry(const fs::path& data, const std::string& identifier, const std::string& exec) {
    writeFile(data / "applications" / (identifier + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Player\nExec=" + exec + "\n");
}

TEST(RunningProcessIdentifiers, AnEntryNamedOtherwiseThanItsProgramFindsTheProgramsProcesses) {
    testsupport::TemporaryDirectory folder;
    const auto proc = folder.path() / "proc";
    const auto data = folder.path() / "data";
    addProcess(proc, 40, "rhythmbox");
    addProcess(proc, 41, "mpv");
    addProcess(proc, 42, "python3");
    addEntry(data, "org.gnome.Rhythmbox3", "rhythmbox %U");
    addEntry(data, "mpv", "mpv --player-operation-mode=pseudo-gui -- %U");
    addEntry(data, "org.example.Enved", "env GDK_BACKEND=x11 LANG=C \"/usr/bin/python3\" -m player");
    addEntry(data, "org.example.Missing", "missingplayer");
    addEntry(data, "org.example.Blank", "");
    const platform::MprisDesktopApplications entries({.dataFolders = {data}, .procRoot = proc});

    struct LookupCase {
        const char* identifier;
        std::vector<std::int32_t> expected;
    };
    const LookupCase cases[] = {
        {"org.gnome.Rhythmbox3", {40}},
        {"mpv", {41}},
        {"org.example.Enved", {42}},
        {"org.example.Missing", {}},
        {"org.example.Blank", {}},
        {"org.example.NoEntry", {}},
        {"rhythmbox", {40}},
        {"../proc", {}},
    };
    for (const auto& lookup : cases) {
        SCOPED_TRACE(lookup.identifier);
        EXPECT_EQ(orvanta::runningProcessIdentifiers(lookup.identifier, entries, proc), lookup.expected);
    }
    // Without the entries only the program's own name counts.
    EXPECT_TRUE(orvanta::runningProcessIdentifiers("org.gnome.Rhythmbox3", proc).empty());
}

}  // namespace
