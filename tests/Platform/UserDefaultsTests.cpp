/*
 * Pins down how UserDefaults keeps typed values, either in memory or in a folder with one JSON
 * file per domain. The file tests work in a temporary directory and check what the getters answer
 * as well as what lies on disk, often through a second store opened on the same folder. Memory and
 * file can differ for a while: a failed write leaves the new value in memory until synchronize
 * gets it out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Base/Log.hpp"
#include "Platform/UserDefaults.hpp"
#include "Support/FileInspection.hpp"
#include "Support/LogCapture.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using Json = nlohmann::json;
using platform::UserDefaults;
using testsupport::LogCapture;
using testsupport::TemporaryDirectory;

// The application's domain, which UserDefaults::file uses when it gets no second argument. The
// domain's file is this name with .json added.
constexpr const char* domain = "org.velmark.Orvanta";

// The temporary stream closes at the end of the statement, so the text is in the file when this
// returns. Binary mode keeps the bytes as given.
void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Lists folders as well as files, so an empty result shows that nothing at all was created. A
// directory iterator gives its entries in no fixed order, hence the sort.
std::vector<std::filesystem::path> everythingBelow(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        paths.push_back(entry.path());
    std::ranges::sort(paths);
    return paths;
}

TEST(UserDefaults, TypedValuesSurviveReopeningInTheDocumentedFormat) {
    TemporaryDirectory dir;
    const auto folder = dir.path() / "defaults";
    // The zero bytes and the 0xFF would be cut off or altered if the data were handled as C
    // strings or as UTF-8 text.
    const std::vector<std::uint8_t> bytes = {0, 1, 2, 0xFF, 0};
    {
        // The block ends this store before the folder is opened again, so the values read below
        // come from disk and not from its memory.
        auto defaults = UserDefaults::file(folder);
        defaults->set("name", "Desk");
        defaults->set("enabled", true);
        defaults->set("port", 49152);
        defaults->set("ratio", 0.25);
        defaults->set("nested", Json{{"list", {1, "two"}}});
        defaults->setData("token", bytes);
        EXPECT_TRUE(defaults->synchronize());
    }
    auto reopened = UserDefaults::file(folder);
    EXPECT_EQ(reopened->string("name"), "Desk");
    EXPECT_TRUE(reopened->boolean("enabled"));
    EXPECT_EQ(reopened->integer("port"), 49152);
    EXPECT_EQ(reopened->number("ratio"), 0.25);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(reopened->object("nested"), (Json{{"list", {1, "two"}}}));
    EXPECT_EQ(reopened->data("token"), bytes);

    const auto file = Json::parse(testsupport::fileText(folder / "org.velmark.Orvanta.json"));
    // Bytes are stored as an object with the key $data, which tells them from a plain string. Here
    // 00 01 02 gives AAEC, and the remaining FF 00 gives /wA with one = of padding.
    EXPECT_EQ(file["token"], (Json{{"$data", "AAEC/wA="}}));
    EXPECT_EQ(file["port"], 49152);
    // The folder did not exist before, so both modes come from the store: access for the owner
    // only.
    EXPECT_EQ(testsupport::fileMode(folder), 0700);
    EXPECT_EQ(testsupport::fileMode(folder / "org.velmark.Orvanta.json"), 0600);
}

TEST(UserDefaults, GettersRefuseValuesOfAnotherType) {
    auto defaults = UserDefaults::memory();
    defaults->set("text", "true");
    defaults->set("one", 1);
    // A number without a fractional part passes as an integer, so 3.0 reads as 3, while 3.5 is
    // refused instead of being rounded.
    defaults->set("whole", 3.0);
    defaults->set("fraction", 3.5);
    defaults->set("huge", std::numeric_limits<std::uint64_t>::max());
    // This is 2^63, one more than the largest signed 64-bit value. It is a whole number, so
    // checking for a fraction is not enough: converting such a double to a signed 64-bit integer
    // is undefined in C++.
    defaults->set("tooBig", 0x1p63);
    defaults->set("fakeData", Json{{"$data", "not base64!"}});
    // The text alone would be valid base64 for one zero byte. The second key is what makes this an
    // ordinary object and not data.
    defaults->set("extraData", Json{{"$data", "AA=="}, {"other", 1}});

    // boolean answers false for another type and for a missing key alike, so a caller cannot tell
    // either from a stored false. The other getters answer nullopt.
    EXPECT_FALSE(defaults->boolean("text"));
    EXPECT_FALSE(defaults->boolean("one"));
    EXPECT_FALSE(defaults->boolean("absent"));
    EXPECT_EQ(defaults->string("one"), std::nullopt);
    EXPECT_EQ(defaults->integer("text"), std::nullopt);
    EXPECT_EQ(defaults->integer("whole"), 3);
    EXPECT_EQ(defaults->integer("fraction"), std::nullopt);
    EXPECT_EQ(defaults->integer("huge"), std::nullopt);
    EXPECT_EQ(defaults->integer("tooBig"), std::nullopt);
    EXPECT_EQ(defaults->number("one"), 1.0);
    EXPECT_EQ(defaults->number("text"), std::nullopt);
    EXPECT_EQ(defaults->data("text"), std::nullopt);
    EXPECT_EQ(defaults->data("fakeData"), std::nullopt);
    EXPECT_EQ(defaults->data("extraData"), std::nullopt);
    // Byte values must be strict base64: padded, no whitespace.
    for (const char* text : {"AA", "AA==\n", " AA==", "A===", "AA=A"}) {
        // A=== holds only 6 bits, too few for a byte, and AA=A goes on after its padding.
        defaults->set("loose", Json{{"$data", text}});
        EXPECT_EQ(defaults->data("loose"), std::nullopt) << text;
    }
    defaults->set("empty", Json{{"$data", ""}});
    EXPECT_EQ(defaults->data("empty"), std::vector<std::uint8_t>{});
}

TEST(UserDefaults, RegisteredDefaultsAnswerOnlyWhatTheDomainLacksAndAreNeverStored) {
    TemporaryDirectory dir;
    for (const bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk ? "file" : "memory");
        auto defaults = onDisk ? UserDefaults::file(dir.path()) : UserDefaults::memory();
        defaults->registerDefaults({{"port", 1}, {"language", "en"}});
        // A second registration merges into the first: port goes from 1 to 2 and language stays.
        defaults->registerDefaults({{"port", 2}});
        EXPECT_EQ(defaults->integer("port"), 2);
        EXPECT_EQ(defaults->string("language"), "en");

        defaults->set("port", 3);
        EXPECT_EQ(defaults->integer("port"), 3);
        // Only the stored 3 goes away, so the registered 2 shows through again.
        defaults->remove("port");
        EXPECT_EQ(defaults->integer("port"), 2);
        // The registered values are no part of the domain. It has been written by now, so it is an
        // empty object and not absent.
        EXPECT_EQ(defaults->persistentDomain(domain), Json::object());
    }
    // Removing the last key leaves the file in place with an empty object in it. Removing the
    // whole domain is what deletes the file.
    EXPECT_EQ(Json::parse(testsupport::fileText(dir.path() / "org.velmark.Orvanta.json")), Json::object());
}

TEST(UserDefaults, WholeDomainsAreReadReplacedAndRemoved) {
    TemporaryDirectory dir;
    auto defaults = UserDefaults::file(dir.path());
    EXPECT_EQ(defaults->persistentDomain("org.velmark.Other"), std::nullopt);

    defaults->setPersistentDomain({{"a", 1}}, "org.velmark.Other");
    EXPECT_EQ(defaults->persistentDomain("org.velmark.Other"), (Json{{"a", 1}}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "org.velmark.Other.json"));
    EXPECT_EQ(defaults->integer("a"), std::nullopt);  // another domain is not the application's

    defaults->setPersistentDomain({{"b", true}}, domain);
    EXPECT_TRUE(defaults->boolean("b"));
    // A second store on the folder sees the change although synchronize was not called, so the
    // domain was written at once.
    EXPECT_TRUE(UserDefaults::file(dir.path())->boolean("b"));

    defaults->removePersistentDomain("org.velmark.Other");
    defaults->removePersistentDomain(domain);
    EXPECT_EQ(defaults->persistentDomain("org.velmark.Other"), std::nullopt);
    EXPECT_EQ(defaults->persistentDomain(domain), std::nullopt);
    EXPECT_FALSE(defaults->boolean("b"));
    EXPECT_TRUE(everythingBelow(dir.path()).empty());
}

TEST(UserDefaults, DomainNamesCannotEscapeTheFolder) {
    TemporaryDirectory dir;
    // The store sits two levels down, so that an escaping name would still land where the listing
    // finds it: ../../escape would end up directly in the temporary directory.
    const auto folder = dir.path() / "a" / "defaults";
    auto defaults = UserDefaults::file(folder);
    // The name with a NUL needs its length of 3 spelled out, since a plain C string would end at
    // the NUL and leave the valid name a.
    const std::string hostile[] = {"",
                                   "/",
                                   "../escape",
                                   "a/b",
                                   ".",
                                   "..",
                                   ".hidden",
                                   std::string("a\0b", 3),
                                   std::string(201, 'x'),
                                   "/tmp/absolute"};
    for (const auto& name : hostile) {
        SCOPED_TRACE(name);
        // The refused call returns normally, and the read after it shows that the value was not
        // kept in memory either.
        defaults->setPersistentDomain({{"k", 1}}, name);
        EXPECT_EQ(defaults->persistentDomain(name), std::nullopt);
        defaults->removePersistentDomain(name);
    }
    // Empty means that not even a/defaults was made: opening the store and the refused calls
    // created nothing.
    EXPECT_TRUE(everythingBelow(dir.path()).empty());

    // A hostile application domain stores nothing anywhere, and says so.
    auto escaping = UserDefaults::file(folder, "../../escape");
    escaping->set("k", 1);
    EXPECT_FALSE(escaping->synchronize());
    // Unlike a failed write, which keeps its value in memory for a retry, a refused domain drops
    // the value.
    EXPECT_EQ(escaping->integer("k"), std::nullopt);
    EXPECT_TRUE(everythingBelow(dir.path()).empty());
}

TEST(UserDefaults, AnUnreadableDomainFileIsMovedAsideBeforeAnythingWritesTheDomain) {
    // Each row puts something in the domain file's place that cannot be read as a JSON object. Two
    // of them would hang a store that simply opened and read the path: opening a FIFO for reading
    // waits for a writer, and /dev/zero never ends.
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::optional<std::string> keptText;  // what the copy holds, for a regular file
    } rows[] = {
        {"truncated", [](const auto& file) { writeText(file, "{\"port\": 12"); }, "{\"port\": 12"},
        {"empty", [](const auto& file) { writeText(file, ""); }, ""},
        {"not an object", [](const auto& file) { writeText(file, "[1, 2]"); }, "[1, 2]"},
        {"not UTF-8", [](const auto& file) { writeText(file, "{\"text\": \"\xFF\"}"); },
         "{\"text\": \"\xFF\"}"},
        {"a folder", [](const auto& file) { std::filesystem::create_directory(file); }, std::nullopt},
        {"a FIFO", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt},
        {"a link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); },
         std::nullopt},
        {"not readable",
         [](const auto& file) {
             // The text is written before the mode is taken away, as writeText could not open the
             // file afterwards. A rename keeps the mode, so the test cannot read the copy back and
             // the row has no keptText.
             writeText(file, "{\"port\": 1}");
             ::chmod(file.c_str(), 0);
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string_view(row.name) == "not readable" && ::geteuid() == 0) continue;  // root reads anyway
        TemporaryDirectory dir;
        const auto file = dir.path() / "org.velmark.Orvanta.json";
        const auto copy = dir.path() / "org.velmark.Orvanta.json.unreadable";
        row.make(file);
        // Capturing starts before the store exists, so the error naming the copy is caught whether
        // it is logged on opening or on the first read.
        LogCapture log;

        auto defaults = UserDefaults::file(dir.path());
        EXPECT_EQ(defaults->object("port"), std::nullopt);
        // A domain whose file was moved aside reads as present but empty, unlike one that never
        // had a file, which is absent.
        EXPECT_EQ(defaults->persistentDomain(domain), Json::object());
        ASSERT_EQ(defaults->unreadableDomains().size(), 1u);
        EXPECT_EQ(defaults->unreadableDomains()[0].copy, copy);
        EXPECT_TRUE(defaults->wasFoundUnreadable(domain));
        // symlink_status looks at the copy itself and does not follow it, so in the /dev/zero row
        // it is the moved link that has to be there.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(copy)));
        if (row.keptText) {
            EXPECT_EQ(testsupport::fileText(copy), *row.keptText);
        }
        EXPECT_TRUE(log.hasError(copy.string()));

        defaults->set("port", 7);
        // The file holds the new key alone: nothing from the damaged text is merged in, and the
        // copy still has that text.
        EXPECT_EQ(Json::parse(testsupport::fileText(file)), (Json{{"port", 7}}));
        if (row.keptText) {
            EXPECT_EQ(testsupport::fileText(copy), *row.keptText);
        }

        // A later run reads the new file, and still knows that a copy was kept.
        auto later = UserDefaults::file(dir.path());
        EXPECT_EQ(later->integer("port"), 7);
        // unreadableDomains lists what this store itself had to move, so it is empty now.
        // wasFoundUnreadable also counts a copy left by an earlier run.
        EXPECT_TRUE(later->unreadableDomains().empty());
        EXPECT_TRUE(later->wasFoundUnreadable(domain));
        EXPECT_FALSE(later->wasFoundUnreadable("other"));
    }
}

TEST(UserDefaults, AnUnreadableFileThatCannotBeMovedAsideIsNeverOverwritten) {
    TemporaryDirectory dir;
    const auto file = dir.path() / "org.velmark.Orvanta.json";
    writeText(file, "{damaged");
    // Something that a rename cannot replace already has the copy's name.
    std::filesystem::create_directories(dir.path() / "org.velmark.Orvanta.json.unreadable" / "inside");
    LogCapture log;

    auto defaults = UserDefaults::file(dir.path());
    ASSERT_EQ(defaults->unreadableDomains().size(), 1u);
    // An entry without a copy tells the caller that the damaged file is still in its old place.
    EXPECT_EQ(defaults->unreadableDomains()[0].copy, std::nullopt);
    // Setting a key, replacing the domain and removing it are all tried, because each would
    // otherwise destroy the only remaining text.
    defaults->set("port", 7);
    defaults->setPersistentDomain(Json{{"a", 1}}, domain);
    defaults->removePersistentDomain(domain);
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(testsupport::fileText(file), "{damaged");
    EXPECT_TRUE(log.sink().contains("nor moved aside"));
}

TEST(UserDefaults, FailedWritesKeepTheValueAndAreRetriedBySynchronize) {
    TemporaryDirectory dir;
    const auto file = dir.path() / "org.velmark.Orvanta.json";
    auto defaults = UserDefaults::file(dir.path());
    // This write succeeds before the failures begin, so 1 is what the file has to go on holding.
    defaults->set("port", 1);

    defaults->injectWriteFailure(true);
    defaults->set("port", 2);
    defaults->setPersistentDomain({{"x", 1}}, "org.velmark.Other");
    // Memory runs ahead of the file: the getter answers 2 while the file still says 1.
    EXPECT_EQ(defaults->integer("port"), 2);
    EXPECT_EQ(defaults->persistentDomain("org.velmark.Other"), (Json{{"x", 1}}));
    EXPECT_EQ(Json::parse(testsupport::fileText(file)), (Json{{"port", 1}}));
    // The retry fails as well and reports it, without giving up the waiting values.
    EXPECT_FALSE(defaults->synchronize());

    defaults->injectWriteFailure(false);
    // One call writes both waiting domains, and no value has to be set again.
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(Json::parse(testsupport::fileText(file)), (Json{{"port", 2}}));
    EXPECT_EQ(UserDefaults::file(dir.path())->persistentDomain("org.velmark.Other"), (Json{{"x", 1}}));
}

TEST(UserDefaults, ValuesTheFileCannotHoldAreRefusedAndTheOldValueKept) {
    TemporaryDirectory dir;
    auto defaults = UserDefaults::file(dir.path());
    defaults->set("value", 1);
    // JSON has no form for NaN or infinity. C3 28 is not UTF-8, because C3 must be followed by a
    // byte from 80 to BF. The last row hides its NaN in an array inside an object, so checking the
    // outermost value is not enough.
    const Json unstorable[] = {std::nan(""), std::numeric_limits<double>::infinity(), "\xC3\x28",
                               Json{{"deep", {1, std::nan("")}}}};
    for (const auto& value : unstorable) {
        defaults->set("value", value);
        EXPECT_EQ(defaults->integer("value"), 1);
    }
    defaults->set(std::string("\xFF"), 1);  // a key that is not UTF-8
    defaults->setPersistentDomain({{"v", std::nan("")}}, "org.velmark.Other");
    EXPECT_EQ(defaults->persistentDomain("org.velmark.Other"), std::nullopt);
    // Refused values do not wait for a retry, so there is nothing left to fail here.
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(Json::parse(testsupport::fileText(dir.path() / "org.velmark.Orvanta.json")),
              (Json{{"value", 1}}));
}

TEST(UserDefaults, NullRemovesTheKey) {
    auto defaults = UserDefaults::memory();
    defaults->set("k", "v");
    defaults->set("k", nullptr);
    EXPECT_EQ(defaults->object("k"), std::nullopt);
}

}  // namespace
