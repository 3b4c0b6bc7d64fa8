/*
 * Checks how facts about the system are read from os-release, the kernel release file and the DMI
 * entries. Most tests build a temporary folder that acts as the file system root, write a few
 * files into it and pass it to the reader, so the host does not influence the result. A fact whose
 * file is missing, blank or unreadable must be absent from the result. The last test reads the
 * running system instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "Fennory/SupportDiagnostics.hpp"

namespace {

using fennory::SupportDiagnostics;

// A folder that stands for the root of a system, removed with everything in it.
struct DiagnosticsRoot {
    std::filesystem::path path;

    DiagnosticsRoot() {
        // mkdtemp replaces the X's in place, so it needs a writable buffer and not a constant.
        std::string pattern = (std::filesystem::temp_directory_path() / "fennory-root-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~DiagnosticsRoot() { std::filesystem::remove_all(path); }

    void write(const std::string& relative, const std::string& content) const {
        const auto file = path / relative;
        // An output stream does not create missing folders, so they have to exist before the file
        // is opened.
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary: it is flushed and closed at the end of the statement, before
        // the reader opens the file.
        std::ofstream(file) << content;
    }
    // A folder where the file should be: it cannot be read as one, whoever runs the test.
    void makeUnreadable(const std::string& relative) const {
        std::filesystem::create_directories(path / relative);
    }
};

TEST(SupportDiagnostics, TheSystemIsNamedFromTheFilesThatCanBeRead) {
    DiagnosticsRoot root;
    // PRETTY_NAME is preferred to NAME, and both kinds of quotes are stripped from the values.
    root.write("etc/os-release",
               "# comment\n"
               "NAME=\"Debian GNU/Linux\"\n"
               "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
               "VERSION_ID='12'\n"
               "ID=debian\n");
    root.write("proc/sys/kernel/osrelease", "6.1.0-13-amd64\n");
    root.write("sys/class/dmi/id/sys_vendor", "LENOVO\n");
    root.write("sys/class/dmi/id/product_name", "ThinkPad T14 Gen 3\n");
    const auto diagnostics = SupportDiagnostics::read(root.path, {{"Language", "de"}});
    EXPECT_EQ(diagnostics.systemName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(diagnostics.systemVersion, "12");
    EXPECT_EQ(diagnostics.kernelRelease, "6.1.0-13-amd64");
    EXPECT_EQ(diagnostics.deviceModel, "LENOVO ThinkPad T14 Gen 3");
    ASSERT_EQ(diagnostics.additionalFields.size(), 1u);
    EXPECT_EQ(diagnostics.additionalFields[0].value, "de");
}

TEST(SupportDiagnostics, WhatCannotBeReadIsAbsentNotGuessed) {
    struct Case {
        const char* name;
        std::function<void(const DiagnosticsRoot&)> arrange;
        SupportDiagnostics expected;
    };
    const Case cases[] = {
        {"empty root", [](const DiagnosticsRoot&) {}, {}},
        {"unreadable files",
         [](const DiagnosticsRoot& root) {
             // Both os-release locations are blocked, so the second cannot stand in for the first.
             for (const char* file : {"etc/os-release", "usr/lib/os-release", "proc/sys/kernel/osrelease",
                                      "sys/class/dmi/id/sys_vendor", "sys/class/dmi/id/product_name"})
                 root.makeUnreadable(file);
         },
         {}},
        {"the vendor's os-release when etc has none, and NAME without PRETTY_NAME",
         [](const DiagnosticsRoot& root) {
             root.write("usr/lib/os-release", "NAME=Fedora\nVERSION_ID=40\n");
             // A product name of white space counts as missing, which leaves the vendor alone as
             // the device model.
             root.write("sys/class/dmi/id/product_name", "  \n");
             root.write("sys/class/dmi/id/sys_vendor", "QEMU\n");
         },
         {.systemName = "Fedora", .systemVersion = "40", .deviceModel = "QEMU"}},
        {"blank entries and a vendor the product name repeats",
         [](const DiagnosticsRoot& root) {
             // An empty PRETTY_NAME gives way to NAME, and an empty VERSION_ID leaves the version
             // absent.
             root.write("etc/os-release", "PRETTY_NAME=\"\"\nNAME=\"Arch Linux\"\nVERSION_ID=\n");
             root.write("proc/sys/kernel/osrelease", "\n");
             root.write("sys/class/dmi/id/sys_vendor", "Dell Inc.");
             // Starts with the vendor, which is therefore not put in front a second time.
             root.write("sys/class/dmi/id/product_name", "Dell Inc. XPS 13");
         },
         {.systemName = "Arch Linux", .deviceModel = "Dell Inc. XPS 13"}},
        {"escapes inside double quotes",
         [](const DiagnosticsRoot& root) {
             // The file holds a backslash before each inner quote. The reader must drop the
             // backslashes and not end the value at the first inner quote.
             root.write("etc/os-release", "PRETTY_NAME=\"A \\\"quoted\\\" name\"\n");
         },
         {.systemName = "A \"quoted\" name"}},
    };
    for (const auto& c : cases) {
        // A fresh root for each case keeps files of one case from filling gaps in the next.
        DiagnosticsRoot root;
        c.arrange(root);
        EXPECT_EQ(SupportDiagnostics::read(root.path), c.expected) << c.name;
    }
}

TEST(SupportDiagnostics, TheRunningSystemAlwaysKnowsItsKernel) {
    const auto diagnostics = SupportDiagnostics::current();
    // Only the kernel is checked, since the other facts depend on the machine running the test.
    ASSERT_TRUE(diagnostics.kernelRelease);
    EXPECT_FALSE(diagnostics.kernelRelease->empty());
}

}  // namespace
