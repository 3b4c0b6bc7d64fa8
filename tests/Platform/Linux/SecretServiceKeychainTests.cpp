// The Secret Service keychain against gnome-keyring-daemon on a private session bus. libsecret only
// speaks to the process's session bus, so the test points this process (and only it: every test
// runs in a process of its own) at the rig's bus.
#include "Platform/Linux/SecretServiceKeychain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Support/FileInspection.hpp"
#include "Support/Rig.hpp"

namespace {

using platform::KeychainStatus;
using platform::SecretServiceKeychain;
using testsupport::bytesOf;
using SecretBytes = std::vector<std::uint8_t>;

// The steps share one keyring and build on each other: empty, filled, reread through a second
// object, then one item removed. Reordering them changes what later lines should see.
TEST(SecretServiceKeychain, KeepsBinaryItemsPerServiceAndAccountInTheKeyring) {
    testsupport::Rig rig("keyring.sh");
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    ASSERT_TRUE(SecretServiceKeychain::isAvailable());

    // The zero bytes would cut the value short if it were handled as a C string, and 0xFF is not
    // valid UTF-8, so storing it as text would show too.
    const SecretBytes key{0x00, 0xFF, 0x10, 0x00, 0x80};
    SecretServiceKeychain keychain;
    EXPECT_EQ(keychain.read("svc", "alice"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(keychain.update("svc", "alice", key), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.remove("svc", "alice"), KeychainStatus::itemNotFound);
    // A service without items gives an empty list, not an error.
    EXPECT_EQ(keychain.accounts("svc"), std::vector<std::string>{});

    EXPECT_EQ(keychain.add("svc", "alice", bytesOf("first")), KeychainStatus::success);
    // Adding does not overwrite: replacing a stored value takes update, as the next line does.
    EXPECT_EQ(keychain.add("svc", "alice", bytesOf("second")), KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.update("svc", "alice", key), KeychainStatus::success);
    // An empty secret is still an item: bob is listed below and reads back as zero bytes, not as
    // itemNotFound.
    EXPECT_EQ(keychain.add("svc", "bob", SecretBytes{}), KeychainStatus::success);
    EXPECT_EQ(keychain.add("other", "alice", bytesOf("other")), KeychainStatus::success);
    EXPECT_EQ(keychain.read("svc", "alice"), key);
    EXPECT_EQ(keychain.accounts("svc"), (std::vector<std::string>{"alice", "bob"}));

    // What the keyring itself holds, as a new process (no memory copy) finds it.
    SecretServiceKeychain fresh;
    EXPECT_EQ(fresh.readFromService("svc", "alice"), key) << "bytes with NUL survive";
    EXPECT_EQ(fresh.read("svc", "alice"), key);
    EXPECT_EQ(fresh.read("svc", "bob"), SecretBytes{});
    EXPECT_EQ(fresh.read("other", "alice"), bytesOf("other"));
    EXPECT_EQ(fresh.accounts("svc"), (std::vector<std::string>{"alice", "bob"}));

    EXPECT_EQ(keychain.remove("svc", "alice"), KeychainStatus::success);
    EXPECT_EQ(keychain.read("svc", "alice"), std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(SecretServiceKeychain().readFromService("svc", "alice"),
              std::unexpected(KeychainStatus::itemNotFound));
    EXPECT_EQ(SecretServiceKeychain().read("other", "alice"), bytesOf("other")) << "only that item went";
}

TEST(SecretServiceKeychain, NamesThatAreNotBusTextsAreRefusedRatherThanCut) {
    testsupport::Rig rig("keyring.sh");
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    SecretServiceKeychain keychain;
    // This item is the witness. Were "a\0b" cut at its NUL it would become "a", and the update or
    // remove below would hit this entry.
    ASSERT_EQ(keychain.add("svc", "a", bytesOf("kept")), KeychainStatus::success);
    // The length 3 keeps the NUL inside the first name. In the second, 0xC3 opens a two-byte UTF-8
    // sequence that 0x28 cannot continue; D-Bus strings allow neither.
    for (const std::string& name : {std::string("a\0b", 3), std::string("\xC3\x28")}) {
        EXPECT_EQ(keychain.add("svc", name, bytesOf("x")), KeychainStatus::failure);
        EXPECT_EQ(keychain.update("svc", name, bytesOf("x")), KeychainStatus::failure);
        // Here the bad name stands in the service's place, in the other calls in the account's.
        EXPECT_EQ(keychain.read(name, "a"), std::unexpected(KeychainStatus::failure));
        EXPECT_EQ(keychain.remove("svc", name), KeychainStatus::failure);
    }
    EXPECT_EQ(SecretServiceKeychain().read("svc", "a"), bytesOf("kept"));
}

TEST(SecretServiceKeychain, ABusWithoutASecretServiceIsNotOffered) {
    testsupport::Rig rig("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    // A bus does answer at this address, so being able to connect is not enough to count as
    // available.
    EXPECT_FALSE(SecretServiceKeychain::isAvailable());
    EXPECT_EQ(SecretServiceKeychain().read("svc", "a"), std::unexpected(KeychainStatus::failure))
        << "unreachable is not the same as missing";
}

}  // namespace
