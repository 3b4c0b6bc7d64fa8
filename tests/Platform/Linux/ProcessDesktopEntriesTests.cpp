// Which desktop entry a process belongs to, read from a process table laid out in a folder: each
// process's environment and executable link, the programs and the installed entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/Linux/ProcessDesktopEntries.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::ProcessDesktopEntries;

// Installs four programs and four entries in a temporary folder before each test. A test adds
// processes with process() and asks through identifierOf(), or through entries() when it needs the
// whole entry or one object across several questions.
class ProcessDesktopEntriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"douyin", "viewer", "twin", "shell"}) {
            write(root() / "bin" / program, "#!/bin/sh\n");
            ::chmod((root() / "bin" / program).c_str(), 0755);
        }
        // The identifier itself ends in ".desktop", so the file is named
        // "com.bytedance.douyin.desktop.desktop". Only the last suffix may be taken off to get the
        // identifier back.
        entry("com.bytedance.douyin.desktop",
              "Exec=" + (root() / "bin/douyin").string() + " %U\nName=Douyin");
        // Named without a path, behind "env": looked up on the search path.
        entry("org.example.Viewer", "Exec=env LANG=C viewer --single %f\nName=Viewer");
        // Both Twin entries lead to the same program, one by a bare path and one by a quoted path
        // with an argument. That makes the program ambiguous, so it must name neither.
        entry("org.example.TwinA", "Exec=" + (root() / "bin/twin").string());
        entry("org.example.TwinB", "Exec=\"" + (root() / "bin/twin").string() + "\" --other");
    }

    std::filesystem::path root() const { return folder.path(); }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // `keys` holds whole lines joined by newlines, without a final one; the group header and type
    // are added here.
    void entry(const std::string& identifier, const std::string& keys) {
        write(root() / "share/applications" / (identifier + ".desktop"),
              "[Desktop Entry]\nType=Application\n" + keys + "\n");
    }
    // A process running `program` with the environment given (NUL-separated as the kernel keeps it).
    void process(int pid, const std::string& program, const std::vector<std::string>& environment = {}) {
        // This local name hides the fixture's `folder` member; root() still reads the member.
        const auto folder = root() / "proc" / std::to_string(pid);
        std::filesystem::create_directories(folder);
        std::string text;
        // The NUL is added as a character, because appending it as a string literal would add
        // nothing. Each variable ends with one, the last included.
        for (const auto& variable : environment) text += variable + '\0';
        std::ofstream(folder / "environ", std::ios::binary) << text;
        // Creating the link throws if it already exists, so a number can be used again only after
        // its folder is removed.
        std::filesystem::create_symlink(root() / "bin" / program, folder / "exe");
    }
    // Each call builds a new object, so nothing remembered from an earlier question carries over.
    ProcessDesktopEntries entries() const {
        return ProcessDesktopEntries(ProcessDesktopEntries::Options{
            .procRoot = root() / "proc", .dataFolders = {root() / "share"}, .searchPath = {root() / "bin"}});
    }
    // Every process gets the same 1.0 here, which is enough because each question goes to a new
    // object.
    std::optional<std::string> identifierOf(int pid) const {
        const auto found = entries().entryOf(pid, 1.0);
        if (!found) return std::nullopt;
        return found->identifier;
    }

    testsupport::TemporaryDirectory folder;
};

TEST_F(ProcessDesktopEntriesTest, NamesEachProcessByTheEntryItWasStartedFromOrItsProgram) {
    const std::string douyinFile =
        "GIO_LAUNCHED_DESKTOP_FILE=" +
        (root() / "share/applications/com.bytedance.douyin.desktop.desktop").string();
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> environment;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"launched from the entry",
         "shell",
         {douyinFile, "GIO_LAUNCHED_DESKTOP_FILE_PID=101"},
         "com.bytedance.douyin.desktop"},
        {"a child that inherited its parent's launch falls back to its program",
         "viewer",
         {douyinFile, "GIO_LAUNCHED_DESKTOP_FILE_PID=7"},
         "org.example.Viewer"},
        {"inherited launch and a program no entry starts",
         "shell",
         {douyinFile, "GIO_LAUNCHED_DESKTOP_FILE_PID=7"},
         std::nullopt},
        {"launched from an entry that is not installed",
         "viewer",
         {"GIO_LAUNCHED_DESKTOP_FILE=/elsewhere/org.example.Gone.desktop",
          "GIO_LAUNCHED_DESKTOP_FILE_PID=104"},
         "org.example.Viewer"},
        {"a sandboxed application", "shell", {"FLATPAK_ID=org.example.Viewer"}, "org.example.Viewer"},
        {"an identifier that could name a path is never looked up",
         "shell",
         {"FLATPAK_ID=../applications/x"},
         std::nullopt},
        {"the program of an entry, by its full path", "douyin", {}, "com.bytedance.douyin.desktop"},
        {"the program of an entry, found on the search path", "viewer", {}, "org.example.Viewer"},
        {"a program two entries start names neither", "twin", {}, std::nullopt},
        {"a program no entry starts", "shell", {}, std::nullopt},
    };
    // Numbers are given out in list order, and two cases depend on it: the first must be 101 and
    // the fourth 104 to match their GIO_LAUNCHED_DESKTOP_FILE_PID. A case added before either one
    // shifts them, so new cases belong at the end.
    int pid = 101;
    for (const auto& c : cases) {
        process(pid, c.program, c.environment);
        // Processes from earlier cases stay in the table, so an answer must come from the number
        // asked about and not from a neighbour.
        EXPECT_EQ(identifierOf(pid), c.expected) << c.what;
        ++pid;
    }
    EXPECT_EQ(identifierOf(999), std::nullopt) << "a process that is gone";
}

TEST_F(ProcessDesktopEntriesTest, ReportsTheEntryFileAndName) {
    process(5, "douyin");
    const auto found = entries().entryOf(5, 1.0);
    ASSERT_TRUE(found);
    // The file is reported with both suffixes, while the identifier carries one.
    EXPECT_EQ(found->file, root() / "share/applications/com.bytedance.douyin.desktop.desktop");
    EXPECT_EQ(found->name, "Douyin");
}

TEST_F(ProcessDesktopEntriesTest, AReplacedExecutableStillNamesItsEntry) {
    // The folder is built by hand because process() can only link to a plain program path.
    const auto folder = root() / "proc/6";
    std::filesystem::create_directories(folder);
    // An empty environment gives no launch hint, which leaves the executable link as the only
    // clue.
    std::ofstream(folder / "environ");
    // What the kernel shows for a program file that an update replaced after the start.
    std::filesystem::create_symlink((root() / "bin/douyin").string() + " (deleted)", folder / "exe");
    EXPECT_EQ(identifierOf(6), "com.bytedance.douyin.desktop");
}

TEST_F(ProcessDesktopEntriesTest, AnswersAreKeptPerProcessAndNotForALaterOneUnderTheSameNumber) {
    process(8, "douyin");
    // One object is kept for the whole test, since the remembered answers live in it.
    // identifierOf() would make a new one each time and show nothing.
    const auto entries = this->entries();
    ASSERT_TRUE(entries.entryOf(8, 1.0));
    // The process ends and a later one takes its number.
    std::filesystem::remove_all(root() / "proc/8");
    process(8, "shell");
    // Number 8 now runs "shell", which no entry starts, so a fresh read would find nothing.
    // Getting an entry shows the answer was kept for the pair 8 and 1.0.
    EXPECT_TRUE(entries.entryOf(8, 1.0)) << "the same process is not read again";
    // The second argument tells apart processes that share a number: with 2.0 the kept answer does
    // not apply, and reading "shell" gives none.
    EXPECT_EQ(entries.entryOf(8, 2.0), std::nullopt) << "a later process is read afresh";
}

}  // namespace
