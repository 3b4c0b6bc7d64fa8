#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

namespace bluetoothtests {
namespace {

struct PasswordManagerTest : ::testing::Test {
    testsupport::VirtualLoop loop;
    std::shared_ptr<platform::MemorySecretStore> store = std::make_shared<platform::MemorySecretStore>();

    std::unique_ptr<PasswordManager> make(const platform::Environment& environment,
                                          PasswordManager::PasswordPrompt prompt = {}) {
        auto manager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
            .loop = loop.loop,
            .store = store,
            .keychainQueue = std::make_shared<OnLoopQueue>(loop.loop),
            .environment = environment,
            .account = "tester",
            .promptPassword = std::move(prompt),
        });
        loop.poll();
        return manager;
    }
};

TEST_F(PasswordManagerTest, SavingReplacesInPlaceAndAFailedSaveKeepsTheOldPasswordAndState) {
    platform::FixedEnvironment environment;
    auto manager = make(environment);
    EXPECT_FALSE(manager->hasStoredPassword.get());
    ASSERT_TRUE(manager->savePassword("first"));
    ASSERT_TRUE(manager->savePassword("second"));
    EXPECT_EQ(store->count(), 1u);
    EXPECT_EQ(manager->readPassword(), "second");
    // Published only once the main loop has run the change.
    loop.poll();
    EXPECT_TRUE(manager->hasStoredPassword.get());

    store->failWith = platform::SecretStore::Status::failed;
    EXPECT_FALSE(manager->savePassword("third"));
    loop.poll();
    EXPECT_EQ(manager->readPassword(), "second");
    EXPECT_TRUE(manager->hasStoredPassword.get());

    store->failWith = platform::SecretStore::Status::unavailable;
    EXPECT_FALSE(manager->savePassword("fourth"));
    EXPECT_TRUE(manager->secretServiceUnavailable());
}

TEST_F(PasswordManagerTest, DeletingWithoutAnItemSucceedsAndUnreadableDataReadsAsNone) {
    platform::FixedEnvironment environment;
    auto manager = make(environment);
    EXPECT_TRUE(manager->deletePassword());
    loop.poll();
    EXPECT_FALSE(manager->hasStoredPassword.get());

    store->store({PasswordManager::serviceName(environment), "tester"}, std::string("\xff\xfe", 2));
    EXPECT_FALSE(manager->readPassword());
    EXPECT_FALSE(manager->savePassword(std::string("\xc3", 1)));
}

TEST_F(PasswordManagerTest, InstancesKeepSeparateItems) {
    platform::FixedEnvironment plain;
    platform::FixedEnvironment named{{"ORVANTA_INSTANCE", "b"}};
    platform::FixedEnvironment empty{{"ORVANTA_INSTANCE", ""}};
    EXPECT_EQ(PasswordManager::serviceName(plain), "org.velmark.orvanta.bleunlock");
    EXPECT_EQ(PasswordManager::serviceName(named), "org.velmark.orvanta.bleunlock.instanceb");
    EXPECT_EQ(PasswordManager::serviceName(empty), "org.velmark.orvanta.bleunlock.instance");
    auto first = make(plain);
    auto second = make(named);
    ASSERT_TRUE(first->savePassword("one"));
    EXPECT_FALSE(second->readPassword());
    std::optional<std::string> loaded = "unset";
    second->loadPassword([&](auto password) { loaded = password; });
    loop.poll();
    EXPECT_FALSE(loaded);
}

TEST_F(PasswordManagerTest, TheEntryDialogSavesOnlyAConfirmedNonEmptyPassword) {
    platform::FixedEnvironment environment;
    std::optional<std::string> answer;
    auto manager = make(environment, [&](auto completion) { completion(answer); });
    std::vector<bool> results;
    for (std::optional<std::string> given : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("typed")}) {
        answer = given;
        manager->promptForPassword([&](bool saved) { results.push_back(saved); });
        loop.poll();
    }
    EXPECT_EQ(results, (std::vector{false, false, true}));
    EXPECT_EQ(manager->readPassword(), "typed");
}

}  // namespace
}  // namespace bluetoothtests
