/*
 * Checks the keychain that keeps each item as a JSON file of its own, in a folder per service.
 * Items go in through the public calls, and the tests then look at or tamper with the files
 * through itemPath to see names, modes and contents. Reading compares the names inside a file with
 * those asked for, so a damaged or swapped file gives a failure, while listings leave it out and
 * go on. Modes that are too open are narrowed when the store is used.
 */
#include "Platform/Linux/FileKeychain.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Log.hpp"
#include "Support/FileInspection.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using testsupport::bytesOf;

using platform::FileKeychain;
using platform::KeychainStatus;

TEST(FileKeychain, HostileNamesStayInsideTheStoreWithPrivateModes) {
    testsupport::TemporaryDirectory dir;
    const auto store = dir.path() / "keychain";
    FileKeychain keychain(store);
    // The explicit length keeps the zero byte, which would otherwise end the string after "a". The
    // name of 1000 letters is longer than the 255 bytes Linux file systems commonly allow for one
    // path component.
    const std::string names[] = {"../../etc/passwd",     "/",          "", "..", std::string("a\0b", 3),
                                 std::string(1000, 'n'), "/etc/passwd"};
    // Each name serves once as service and once as account, which makes 14 different items in
    // eight service folders.
    for (const auto& name : names) {
        ASSERT_EQ(keychain.add(name, "account", bytesOf("s")), KeychainStatus::success);
        ASSERT_EQ(keychain.add("service", name, bytesOf("s")), KeychainStatus::success);
    }

    // Only the store exists below the root; inside it one level of hashed service folders, each with
    // hashed item files, nothing else.
    std::vector<std::filesystem::path> top;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) top.push_back(entry.path());
    EXPECT_EQ(top, std::vector<std::filesystem::path>{store});
    EXPECT_EQ(testsupport::fileMode(store), 0700);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
        const auto relative = entry.path().lexically_relative(store);
        if (entry.is_directory()) {
            // Iterating a path yields its components, so the distance is the depth below the
            // store: 1 for a service folder, 2 for an item file inside it.
            EXPECT_EQ(std::distance(relative.begin(), relative.end()), 1) << relative;
            // The length is the same for the empty name and for the one of 1000 letters, so it
            // gives away nothing about the name.
            EXPECT_EQ(relative.string().size(), 64u) << relative;
            EXPECT_EQ(testsupport::fileMode(entry.path()), 0700) << relative;
        } else {
            EXPECT_EQ(std::distance(relative.begin(), relative.end()), 2) << relative;
            // An item's file name is five characters longer than a folder's, 69 in all.
            EXPECT_EQ(relative.filename().string().size(), 64u + 5) << relative;
            EXPECT_EQ(testsupport::fileMode(entry.path()), 0600) << relative;
        }
    }
}

TEST(FileKeychain, ItemFileIsReadableJson) {
    testsupport::TemporaryDirectory dir;
    FileKeychain keychain(dir.path());
    ASSERT_EQ(keychain.add("org.velmark.orvanta.test", "alice", std::vector<std::uint8_t>{0, 1, 0xFF}),
              KeychainStatus::success);
    const auto json =
        nlohmann::json::parse(testsupport::fileText(keychain.itemPath("org.velmark.orvanta.test", "alice")));
    // The bytes 00 01 FF are 24 bits, which split into the six-bit values 0, 0, 7 and 63, in
    // base64 "AAH/". The final slash shows the standard alphabet, as the URL variant would write
    // an underscore. JSON objects compare by content, so the order of the keys in the file does
    // not matter.
    EXPECT_EQ(json, (nlohmann::json{
                        {"service", "org.velmark.orvanta.test"}, {"account", "alice"}, {"data", "AAH/"}}));
}

TEST(FileKeychain, OpenStoreFolderIsNarrowed) {
    testsupport::TemporaryDirectory dir;
    const auto store = dir.path() / "keychain";
    // The mode is set separately afterwards, because the one given at creation depends on the
    // umask of whoever runs the test.
    std::filesystem::create_directory(store);
    ::chmod(store.c_str(), 0755);
    FileKeychain keychain(store);
    ASSERT_EQ(keychain.add("s", "a", bytesOf("x")), KeychainStatus::success);
    EXPECT_EQ(testsupport::fileMode(store), 0700);
}

TEST(FileKeychain, AnItemFileOpenToOthersIsNarrowedWhenRead) {
    testsupport::TemporaryDirectory dir;
    FileKeychain keychain(dir.path() / "keychain");
    ASSERT_EQ(keychain.add("service", "a", bytesOf("one")), KeychainStatus::success);
    ASSERT_EQ(keychain.add("service", "b", bytesOf("two")), KeychainStatus::success);
    const auto first = keychain.itemPath("service", "a");
    const auto second = keychain.itemPath("service", "b");
    ::chmod(first.c_str(), 0644);
    ::chmod(second.c_str(), 0604);

    EXPECT_EQ(keychain.read("service", "a"), bytesOf("one"));
    EXPECT_EQ(testsupport::fileMode(first), 0600);
    // Nothing has read "b" by itself, so the narrowed mode checked next can only come from this
    // listing, which has to open the item files to learn the account names.
    EXPECT_EQ(keychain.accounts("service"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(testsupport::fileMode(second), 0600);
}

TEST(FileKeychain, NamesThatAreNotUtf8AreRefused) {
    testsupport::TemporaryDirectory dir;
    FileKeychain keychain(dir.path() / "keychain");
    // FF occurs nowhere in UTF-8, and C3 in the next line starts a two-byte sequence that never
    // gets its second byte. Both names would have to be written as JSON text, which must be valid
    // UTF-8.
    EXPECT_EQ(keychain.add("svc", "\xFF", bytesOf("x")), KeychainStatus::failure);
    EXPECT_EQ(keychain.add("\xC3", "a", bytesOf("x")), KeychainStatus::failure);
    // itemPath answers even for a name that add refuses, which lets the test show that no file was
    // left behind.
    EXPECT_FALSE(std::filesystem::exists(keychain.itemPath("svc", "\xFF")));
}

TEST(FileKeychain, DamagedOrMisplacedItemsFailInsteadOfAnsweringWrongly) {
    testsupport::TemporaryDirectory dir;
    FileKeychain keychain(dir.path());
    ASSERT_EQ(keychain.add("svc", "good", bytesOf("g")), KeychainStatus::success);
    ASSERT_EQ(keychain.add("svc", "broken", bytesOf("b")), KeychainStatus::success);
    ASSERT_EQ(keychain.add("svc", "moved", bytesOf("m")), KeychainStatus::success);
    // The JSON breaks off before its value, as after a write that was cut short.
    std::ofstream(keychain.itemPath("svc", "broken"), std::ios::trunc) << "{\"data\": ";
    // Another item's file copied into this one's place must not be taken for it.
    std::filesystem::copy_file(keychain.itemPath("svc", "good"), keychain.itemPath("svc", "moved"),
                               std::filesystem::copy_options::overwrite_existing);

    EXPECT_EQ(keychain.read("svc", "broken"), std::unexpected(KeychainStatus::failure));
    // The file is sound in itself, but it names the account "good" where "moved" was asked for.
    EXPECT_EQ(keychain.read("svc", "moved"), std::unexpected(KeychainStatus::failure));
    // The copy in moved's place names "good" as well, so going by contents alone would list that
    // account twice.
    EXPECT_EQ(keychain.accounts("svc"), std::vector<std::string>{"good"});
    EXPECT_EQ(keychain.read("svc", "good"), bytesOf("g"));
    // Listing every service (what a move to another store walks) skips them the same way.
    ASSERT_EQ(keychain.add("another", "item", bytesOf("a")), KeychainStatus::success);
    // The result is ordered by service name, although the folders on disk carry hashes whose order
    // has nothing to do with the names.
    EXPECT_EQ(keychain.storedItems(),
              (std::vector<FileKeychain::StoredItem>{{"another", "item"}, {"svc", "good"}}));
    EXPECT_TRUE(std::filesystem::exists(keychain.itemPath("svc", "broken"))) << "left where it is";
}

// The log says which file was refused, never what it holds.
TEST(FileKeychain, ARefusedItemIsNamedInTheLogWithoutItsSecret) {
    // The test keeps its own pointer to the sink, so the records can still be read after the sink
    // has been replaced below.
    const auto logs = std::make_shared<base::MemoryLogSink>();
    base::setLogSink(logs);
    testsupport::TemporaryDirectory dir;
    FileKeychain keychain(dir.path());
    ASSERT_EQ(keychain.add("svc", "good", bytesOf("psk-0123456789abcdef")), KeychainStatus::success);
    ASSERT_EQ(keychain.add("svc", "moved", bytesOf("m")), KeychainStatus::success);
    std::filesystem::copy_file(keychain.itemPath("svc", "good"), keychain.itemPath("svc", "moved"),
                               std::filesystem::copy_options::overwrite_existing);
    // This read and the listing after it refuse the same file with different messages, and both
    // are looked for below. The file holds the secret of "good", so each refusal had the secret at
    // hand to leak.
    EXPECT_EQ(keychain.read("svc", "moved"), std::unexpected(KeychainStatus::failure));
    EXPECT_EQ(keychain.storedItems(), (std::vector<FileKeychain::StoredItem>{{"svc", "good"}}));
    base::setLogSink(nullptr);
    EXPECT_TRUE(logs->contains("Keychain item file " + keychain.itemPath("svc", "moved").string() +
                               " is damaged or misplaced"));
    EXPECT_TRUE(logs->contains("Skipping a damaged or misplaced keychain item file " +
                               keychain.itemPath("svc", "moved").string()));
    // Every record is searched, not just the two expected ones. The 20 bytes of the secret encode
    // to 27 base64 characters and one "=", which the search text omits so that an unpadded form is
    // found too.
    for (const auto& record : logs->records()) {
        EXPECT_EQ(record.message.find("psk-0123456789abcdef"), std::string::npos) << record.message;
        // Stored base64-encoded, too.
        EXPECT_EQ(record.message.find("cHNrLTAxMjM0NTY3ODlhYmNkZWY"), std::string::npos) << record.message;
    }
}

TEST(FileKeychain, UnwritableStoreReportsFailure) {
    testsupport::TemporaryDirectory dir;
    // A regular file stands where a parent folder is needed, so creating the store fails even for
    // root, whom missing write permission would not stop.
    std::ofstream(dir.path() / "file") << "x";
    FileKeychain keychain(dir.path() / "file" / "keychain");
    EXPECT_EQ(keychain.add("s", "a", bytesOf("x")), KeychainStatus::failure);
    EXPECT_EQ(keychain.read("s", "a"), std::unexpected(KeychainStatus::failure));
}

}  // namespace
