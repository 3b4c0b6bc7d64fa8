// What the install lays out besides the programs, read as the system and the reader read it: the
// daemon's units and the folder its sandbox needs, and the manual pages against the programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Support/FileInspection.hpp"
#include "Support/ProgramRun.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

namespace fs = std::filesystem;

// The values a unit file gives `key` (the words of every line setting it), in order.
std::vector<std::string> unitValues(const fs::path& unit, std::string_view key) {
    std::istringstream lines(testsupport::fileText(unit));
    std::vector<std::string> values;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(std::string(key) + "=")) continue;
        std::istringstream words(line.substr(key.size() + 1));
        for (std::string word; words >> word;) values.push_back(word);
    }
    return values;
}

class OrvantaInstalledUnits : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string install = "DESTDIR='" + stage().string() + "' '" CMAKE_PROGRAM "' --install '" +
                                    std::string(ORVANTA_BUILD_FOLDER) + "' --component daemon >'" +
                                    (folder.path() / "install.log").string() + "' 2>&1";
        ASSERT_EQ(std::system(install.c_str()), 0) << testsupport::fileText(folder.path() / "install.log");
    }
    fs::path stage() const { return folder.path() / "stage"; }
    fs::path staged(const fs::path& installed) const { return stage() / installed.relative_path(); }
    fs::path service() const { return staged(ORVANTA_UNIT_FOLDER) / "orvanta-sentrel.service"; }

    testsupport::TemporaryDirectory folder;
};

// systemd sets up the sandbox before it runs any of the unit's commands, and fails the start when
// a folder the sandbox names is missing: every such folder under /run (empty at boot) is made by
// the install's tmpfiles.d entry, and is named so that a missing one is left out, not fatal.
TEST_F(OrvantaInstalledUnits, EveryFolderTheSandboxNamesExistsBeforeTheStart) {
    const auto tmpfiles = staged(ORVANTA_TMPFILES_FOLDER) / "orvanta-sentrel.conf";
    ASSERT_TRUE(fs::is_regular_file(tmpfiles));
    const auto paths = unitValues(service(), "ReadWritePaths");
    ASSERT_FALSE(paths.empty());
    for (const auto& written : paths) {
        SCOPED_TRACE(written);
        const auto path = written.starts_with('-') ? written.substr(1) : written;
        if (!path.starts_with("/run/")) continue;
        EXPECT_TRUE(written.starts_with('-')) << "a missing folder fails the start";
        EXPECT_TRUE(std::regex_search(testsupport::fileText(tmpfiles),
                                      std::regex("(^|\\n)d " + path + " 0755 root root")))
            << "no tmpfiles.d line makes it";
        // The entry as systemd-tmpfiles reads it makes the folder.
        if (::geteuid() == 0 && std::system("command -v systemd-tmpfiles >/dev/null") == 0) {
            const auto root = folder.path() / "root";
            fs::create_directories(root);
            const std::string create = "systemd-tmpfiles --root='" + root.string() + "' --create '" +
                                       tmpfiles.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(create.c_str()), 0);
            EXPECT_TRUE(fs::is_directory(root / fs::path(path).relative_path()));
        }
    }
}

// A start that fails again and again (a sandbox the machine cannot set up) must not fail the
// socket for good: systemd fails a socket whose service hit its start limit.
TEST_F(OrvantaInstalledUnits, AFailedStartNeverTakesTheSocketDown) {
    EXPECT_EQ(unitValues(service(), "StartLimitIntervalSec"), (std::vector<std::string>{"0"}));
}

// The units as systemd reads them, their programs taken from the staging root.
TEST_F(OrvantaInstalledUnits, SystemdAcceptsTheUnits) {
    if (std::system("command -v systemd-analyze >/dev/null") != 0)
        GTEST_SKIP() << "systemd-analyze is missing";
    const auto units = folder.path() / "units";
    fs::create_directories(units);
    for (const char* kind : {"service", "socket"}) {
        const auto from = staged(ORVANTA_UNIT_FOLDER) / (std::string("orvanta-sentrel.") + kind);
        const auto to = units / from.filename();
        std::string text = testsupport::fileText(from);
        // Every installed path the unit runs lies in the staging root instead.
        text = std::regex_replace(text,
                                  std::regex("(=|--power-tool=)" + std::string(ORVANTA_INSTALL_PREFIX) + "/"),
                                  "$1" + stage().string() + ORVANTA_INSTALL_PREFIX + "/");
        std::ofstream(to) << text;
    }
    const auto log = folder.path() / "verify.log";
    const std::string verify =
        "cd '" + units.string() +
        "' && systemd-analyze verify --man=no orvanta-sentrel.socket orvanta-sentrel.service >'" +
        log.string() + "' 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0) << testsupport::fileText(log);
    EXPECT_EQ(testsupport::fileText(log), "");
}

// The long options the tags of a page's OPTIONS section name (".B \-\-name", ".BR \-n ", " \-\-name").
std::set<std::string> manualOptions(const std::string& page) {
    std::set<std::string> options;
    std::istringstream lines(page);
    bool inOptions = false;
    const std::regex option(R"(\\-\\-([a-z]+(\\-[a-z]+)*))");
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".SH")) inOptions = line == ".SH OPTIONS";
        if (!inOptions || !line.starts_with(".B")) continue;
        for (std::sregex_iterator match(line.begin(), line.end(), option), end; match != end; ++match) {
            auto name = (*match)[1].str();
            std::erase(name, '\\');
            options.insert(name);
        }
    }
    return options;
}

// The long options the program's --help lists.
std::set<std::string> helpOptions(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    const std::regex option(R"(^\s+(-[a-zA-Z], )?--([a-z-]+))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, option)) options.insert(match[2].str());
    }
    return options;
}

TEST(OrvantaManualPages, TheManualAndTheHelpListTheSameOptions) {
    testsupport::TemporaryDirectory home;
    const auto run =
        testsupport::runProgram({ORVANTA_EXECUTABLE, "--help"}, {"HOME=" + home.path().string()});
    ASSERT_EQ(run.status, 0) << run.errors;
    const auto page = testsupport::fileText(fs::path(ORVANTA_BUILD_FOLDER) / "data/Orvanta.1");
    const auto listed = helpOptions(run.output);
    EXPECT_TRUE(listed.contains("debug") && listed.contains("login-item")) << run.output;
    EXPECT_EQ(manualOptions(page), listed) << run.output;
    // What the options leave out (pairing, settings, the log) is in the manual, which --help names.
    EXPECT_NE(run.output.find("man Orvanta"), std::string::npos) << run.output;
}

// Every value a page takes from the build is there: a substitution the build does not know is
// left empty, as in "(default )".
TEST(OrvantaManualPages, EveryValueFromTheBuildIsFilledIn) {
    for (const char* name : {"Orvanta.1", "Sentrel.8"}) {
        SCOPED_TRACE(name);
        const auto page = testsupport::fileText(fs::path(ORVANTA_BUILD_FOLDER) / "data" / name);
        EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder is left";
        std::istringstream lines(page);
        for (std::string line; std::getline(lines, line);) {
            // A font macro whose first word is only punctuation lost the value it was to show.
            EXPECT_FALSE(std::regex_match(line, std::regex(R"(^\.(I|B|IR|BR|RI|RB) [)\].,;:]*$)"))) << line;
        }
    }
    const auto sentrel = testsupport::fileText(fs::path(ORVANTA_BUILD_FOLDER) / "data/Sentrel.8");
    EXPECT_NE(sentrel.find(".IR " ORVANTA_INSTALLED_POWER_TOOL " )"), std::string::npos) << sentrel;
}

}  // namespace
