/*
 * Checks the failure injection of the in-memory keychain. An injected status answers the next
 * calls of one operation in place of the real work, and the stored items stay as they were.
 * Pending failures are used up call by call, replaced by a later injection for the same operation,
 * or dropped by clearFailures.
 */
#include "Platform/Simulated/MemoryKeychain.hpp"

#include <gtest/gtest.h>

#include "Support/FileInspection.hpp"

#include <string>
#include <vector>

namespace {

using testsupport::bytesOf;

using platform::KeychainStatus;
using platform::MemoryKeychain;
using Operation = MemoryKeychain::Operation;

TEST(MemoryKeychain, InjectedFailuresAnswerTheGivenTimesAndChangeNothing) {
    MemoryKeychain keychain;
    keychain.injectFailure(Operation::add, KeychainStatus::failure, 2);
    EXPECT_EQ(keychain.add("s", "a", bytesOf("1")), KeychainStatus::failure);
    EXPECT_EQ(keychain.add("s", "a", bytesOf("1")), KeychainStatus::failure);
    EXPECT_EQ(keychain.size(), 0u);
    // Two failures were injected and two adds used them up, so the third one reaches the store.
    EXPECT_EQ(keychain.add("s", "a", bytesOf("1")), KeychainStatus::success);

    keychain.injectFailure(Operation::update, KeychainStatus::failure);
    EXPECT_EQ(keychain.update("s", "a", bytesOf("2")), KeychainStatus::failure);
    EXPECT_EQ(keychain.read("s", "a"), bytesOf("1"));

    keychain.injectFailure(Operation::remove, KeychainStatus::failure);
    EXPECT_EQ(keychain.remove("s", "a"), KeychainStatus::failure);
    EXPECT_EQ(keychain.size(), 1u);

    // Failures of two operations are pending at once, and neither uses up the other's. Without a
    // count a failure is good for one call, as the second read and the second accounts call show.
    keychain.injectFailure(Operation::read, KeychainStatus::itemNotFound);
    keychain.injectFailure(Operation::accounts, KeychainStatus::failure);
    EXPECT_EQ(keychain.read("s", "a"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(keychain.accounts("s"), std::unexpected(KeychainStatus::failure));
    EXPECT_EQ(keychain.read("s", "a"), bytesOf("1"));
    EXPECT_EQ(keychain.accounts("s"), std::vector<std::string>{"a"});
}

TEST(MemoryKeychain, FailuresCanBeClearedBeforeTheyAreUsed) {
    MemoryKeychain keychain;
    keychain.injectFailure(Operation::add, KeychainStatus::failure, 5);
    // A count of 0 replaces the 5 pending failures instead of adding to them, so the next add
    // succeeds.
    keychain.injectFailure(Operation::add, KeychainStatus::failure, 0);
    EXPECT_EQ(keychain.add("s", "a", bytesOf("1")), KeychainStatus::success);
    keychain.injectFailure(Operation::read, KeychainStatus::failure, 3);
    keychain.clearFailures();
    EXPECT_EQ(keychain.read("s", "a"), bytesOf("1"));
}

}  // namespace
