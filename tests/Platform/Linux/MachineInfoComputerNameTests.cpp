/*
 * Checks how a Linux machine's display name is found. The parser is tried alone on strings;
 * reading the file and falling back to the system's host name are tried through a temporary
 * folder.
 */
#include "Platform/Linux/MachineInfoComputerName.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "Support/TemporaryDirectory.hpp"

namespace {

using platform::MachineInfoComputerName;

TEST(MachineInfoComputerNameTests, ThePrettyHostNameComesFromMachineInfoElseTheHostName) {
    // Quotes and backslash escapes are removed, while an empty value, a commented line and an
    // empty text all give no name rather than an empty one.
    const struct {
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"PRETTY_HOSTNAME=\"Anna's Studio\"\nCHASSIS=laptop\n", "Anna's Studio"},
        {"PRETTY_HOSTNAME='Büro \"Nord\"'\n", "Büro \"Nord\""},
        {"PRETTY_HOSTNAME=Studio\\ Zwei\n", "Studio Zwei"},
        {"CHASSIS=desktop\nPRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"# PRETTY_HOSTNAME=\"Commented\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(MachineInfoComputerName::prettyHostName(entry.text), entry.expected) << entry.text;
    }

    testsupport::TemporaryDirectory folder;
    std::ofstream(folder.path() / "machine-info") << "PRETTY_HOSTNAME=\"Anna's Studio\"\n";
    EXPECT_EQ(MachineInfoComputerName(folder.path() / "machine-info").localizedName(), "Anna's Studio");
    // Without a pretty name the host name stands in.
    char hostName[256] = {};
    // Leaving out the last byte of the zeroed buffer keeps the name terminated even if it is cut.
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    EXPECT_EQ(MachineInfoComputerName(folder.path() / "missing").localizedName(), std::string(hostName));
}

}  // namespace
