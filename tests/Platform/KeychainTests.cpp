/*
 * Runs the same tests on each `Keychain` implementation, created afresh for every test through the
 * factory in its `Store` parameter. Items are addressed by service and account together, and
 * outcomes are compared as `KeychainStatus` values. A further implementation is covered by adding
 * a `Store` to the list at the end.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Keychain.hpp"
#include "Platform/Linux/FileKeychain.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Support/FileInspection.hpp"
#include "Support/TemporaryDirectory.hpp"

// What every keychain promises, checked against the file store and the in-memory one alike.
namespace {

using testsupport::bytesOf;

using platform::KeychainStatus;

using Bytes = std::vector<std::uint8_t>;

// `make` gets a path inside the test's temporary folder; a store that keeps nothing on disk may
// ignore it.
struct Store {
    const char* name;
    std::function<std::unique_ptr<platform::Keychain>(const std::filesystem::path&)> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// without it, the struct would be shown as raw bytes.
void PrintTo(const Store& store, std::ostream* out) {
    *out << store.name;
}

class KeychainContract : public testing::TestWithParam<Store> {
protected:
    // Declared before `keychain_` because members are built in order and destroyed in reverse: the
    // folder exists before the store is made and outlives it.
    testsupport::TemporaryDirectory dir_;
    std::unique_ptr<platform::Keychain> keychain_ = GetParam().make(dir_.path() / "keychain");
};

TEST_P(KeychainContract, ItemsAreAddedReadUpdatedAndRemoved) {
    auto& keychain = *keychain_;
    // On a missing item, reading, updating and removing all report it; `update` in particular must
    // not create one.
    EXPECT_EQ(keychain.read("svc", "alice"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(keychain.update("svc", "alice", bytesOf("x")), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove("svc", "alice"), KeychainStatus::itemNotFound);

    EXPECT_EQ(keychain.add("svc", "alice", bytesOf("one")), KeychainStatus::success);
    // A refused duplicate leaves the first value in place, as the next read confirms.
    EXPECT_EQ(keychain.add("svc", "alice", bytesOf("two")), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.read("svc", "alice"), bytesOf("one"));

    // Values are plain bytes: a leading zero must not end them, and 0xFF need not be valid text.
    EXPECT_EQ(keychain.update("svc", "alice", Bytes{0, 0xFF}), KeychainStatus::success);
    EXPECT_EQ(keychain.read("svc", "alice"), (Bytes{0, 0xFF}));
    // An empty value is still a stored item, different from `itemNotFound`.
    EXPECT_EQ(keychain.update("svc", "alice", Bytes{}), KeychainStatus::success);
    EXPECT_EQ(keychain.read("svc", "alice"), Bytes{});

    EXPECT_EQ(keychain.remove("svc", "alice"), KeychainStatus::success);
    EXPECT_EQ(keychain.read("svc", "alice"), std::unexpected(KeychainStatus::itemNotFound));
    // Removal frees the name, so adding it again is no duplicate.
    EXPECT_EQ(keychain.add("svc", "alice", bytesOf("again")), KeychainStatus::success);
}

TEST_P(KeychainContract, AccountsAreListedPerServiceInOrder) {
    auto& keychain = *keychain_;
    // A service without items gives an empty list, not an error; the same holds after its last
    // item is removed below.
    EXPECT_EQ(keychain.accounts("svc"), std::vector<std::string>{});
    // Added out of order, so the sorted result cannot come from insertion order.
    for (const char* account : {"carol", "alice", "bob"}) keychain.add("svc", account, bytesOf(account));
    keychain.add("other", "dave", bytesOf("d"));
    EXPECT_EQ(keychain.accounts("svc"), (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(keychain.accounts("other"), std::vector<std::string>{"dave"});
    keychain.remove("other", "dave");
    EXPECT_EQ(keychain.accounts("other"), std::vector<std::string>{});
}

TEST_P(KeychainContract, HostileNamesAreDistinctItems) {
    auto& keychain = *keychain_;
    // Names that would collide or escape if used directly as file names: path parts, an empty
    // name, "a" beside "a\0b", which a C string would cut to "a", and 1000 characters where common
    // Linux file systems allow 255 bytes.
    const std::string names[] = {"../../etc/passwd",
                                 "/",
                                 "",
                                 ".",
                                 "..",
                                 std::string("a\0b", 3),
                                 "a",
                                 std::string(1000, 'n'),
                                 "name with spaces/and/slashes",
                                 "\xC3\xA9t\xC3\xA9"};
    // All 10 × 10 pairs are stored before any is read, so a pair that lands on another's item
    // shows up as a duplicate here or as a wrong value below.
    for (const auto& service : names) {
        for (const auto& account : names) {
            ASSERT_EQ(keychain.add(service, account, bytesOf(service + "|" + account)),
                      KeychainStatus::success)
                << service << " / " << account;
        }
    }
    for (const auto& service : names) {
        auto accounts = keychain.accounts(service);
        ASSERT_TRUE(accounts);
        // Ten accounts per service: none lost, none leaking in from another service.
        EXPECT_EQ(accounts->size(), std::size(names));
        for (const auto& account : names)
            EXPECT_EQ(keychain.read(service, account), bytesOf(service + "|" + account));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, KeychainContract,
    testing::Values(Store{"File",
                          [](const std::filesystem::path& folder) -> std::unique_ptr<platform::Keychain> {
                              return std::make_unique<platform::FileKeychain>(folder);
                          }},
                    Store{"Memory",
                          [](const std::filesystem::path&) -> std::unique_ptr<platform::Keychain> {
                              return std::make_unique<platform::MemoryKeychain>();
                          }}),
    [](const testing::TestParamInfo<Store>& info) { return std::string(info.param.name); });

}  // namespace
