#include <gtest/gtest.h>

#include <fstream>

#include "Orvantis/App/HelperPrograms.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
}

// The same program finds its helpers in both layouts: installed below the prefix, and in a build
// folder where they sit beside it.
TEST(HelperPrograms, InstalledFolderFirstThenBesideTheProgram) {
    testsupport::TemporaryDirectory root;
    const auto prefix = root.path() / "stage/usr";
    touch(prefix / "bin/Orvanta");
    touch(prefix / "libexec/orvanta/orvanta-audio-state");
    const HelperPrograms installed(prefix / "bin/Orvanta", "../libexec/orvanta");
    EXPECT_EQ(installed.path("orvanta-audio-state"), prefix / "libexec/orvanta/orvanta-audio-state");

    const auto build = root.path() / "build/Orvantis";
    touch(build / "Orvanta");
    touch(build / "orvanta-audio-state");
    const HelperPrograms inBuildTree(build / "Orvanta", "../libexec/orvanta");
    EXPECT_EQ(inBuildTree.path("orvanta-audio-state"), build / "orvanta-audio-state");

    EXPECT_EQ(HelperPrograms({}, "../libexec/orvanta").path("orvanta-audio-state"), fs::path());
    EXPECT_EQ(HelperPrograms("Orvanta", "../libexec/orvanta").path("orvanta-audio-state"), fs::path());
}

}  // namespace
}  // namespace orvanta
