/*
 * Checks that ExecutableFingerprint notices when the path no longer holds the file seen at
 * construction. Each test takes the fingerprint first, then changes what lies at the path and asks
 * again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Sentrel/ExecutableFingerprint.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace sentrel {
namespace {

TEST(ExecutableFingerprint, NoticesAReplacedProgram) {
    testsupport::TemporaryDirectory folder;
    const auto program = folder.path() / "program";
    std::ofstream(program) << "first";
    const ExecutableFingerprint check(program);
    EXPECT_FALSE(check.changed());

    // An update writes a new file and renames it over the old one.
    std::ofstream(folder.path() / "update") << "first";
    // Both files hold the same text, so neither size nor contents give the change away.
    std::filesystem::rename(folder.path() / "update", program);
    EXPECT_TRUE(check.changed());
}

TEST(ExecutableFingerprint, AProgramThatAppearsLaterCountsAsChanged) {
    testsupport::TemporaryDirectory folder;
    const auto program = folder.path() / "program";
    const ExecutableFingerprint check(program);
    EXPECT_FALSE(check.changed()) << "two absent fingerprints are equal";
    std::ofstream(program) << "now";
    EXPECT_TRUE(check.changed());
}

}  // namespace
}  // namespace sentrel
