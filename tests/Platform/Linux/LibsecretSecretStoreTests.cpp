// The Secret Service store against gnome-keyring-daemon on a private session bus. libsecret only
// speaks to the process's session bus, so the test points this process (and only it: every test
// runs in a process of its own) at the rig's bus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/Linux/LibsecretSecretStore.hpp"
#include "Support/Rig.hpp"

namespace {

using Status = platform::SecretStore::Status;

TEST(LibsecretSecretStore, StoresReplacesInPlaceReadsAndRemoves) {
    testsupport::Rig rig("keyring.sh");
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    platform::LibsecretSecretStore store;
    const platform::SecretItem item{"org.velmark.orvanta.bleunlock.test", "tester",
                                    "Orvanta Bluetooth Unlock"};
    const platform::SecretItem other{"org.velmark.orvanta.bleunlock.other", "tester", "Other"};

    Status status = Status::ok;
    EXPECT_FALSE(store.lookup(item, &status));
    EXPECT_EQ(status, Status::notFound);
    EXPECT_EQ(store.store(item, "first"), Status::ok);
    EXPECT_EQ(store.store(item, "sécond"), Status::ok);
    EXPECT_EQ(store.lookup(item), "sécond");
    EXPECT_FALSE(store.lookup(other)) << "items are told apart by service";

    EXPECT_EQ(store.remove(item), Status::ok);
    EXPECT_FALSE(store.lookup(item));
    EXPECT_EQ(store.remove(item), Status::notFound);
}

TEST(LibsecretSecretStore, NoSecretServiceRefusesToStore) {
    testsupport::Rig rig("dbus-mock.sh", {"session"});
    ORVANTA_REQUIRE_RIG(rig);
    // A session bus on which nobody offers the Secret Service.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    platform::LibsecretSecretStore store;
    const platform::SecretItem item{"org.velmark.orvanta.bleunlock.test", "tester", "x"};
    EXPECT_NE(store.store(item, "secret"), Status::ok);
    EXPECT_FALSE(store.lookup(item));
}

}  // namespace
