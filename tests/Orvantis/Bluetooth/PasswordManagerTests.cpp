/*
 * Checks how the unlock password is saved, read, deleted and asked for, using a store in memory
 * and a main loop that runs only when polled. Direct calls change the store before they return,
 * whereas the dialogs and the awaited delete go through the keychain queue and answer on the loop.
 * The published `hasStoredPassword` follows on the loop as well, so tests poll before they look at
 * it. A queue that holds its work makes the moments in between visible.
 */
#include "Orvantis/Bluetooth/BluetoothFixture.hpp"

namespace bluetoothtests {
namespace {

struct PasswordManagerTest : ::testing::Test {
    testsupport::VirtualLoop loop;
    // Shared by the managers a test makes, and kept here so that a test can inspect it or make it
    // fail.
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
        // Lets work queued during construction finish, so a test starts from a settled state.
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
    // The second save replaced the item; adding one would give two.
    EXPECT_EQ(store->count(), 1u);
    EXPECT_EQ(manager->readPassword(), "second");
    // Published only once the main loop has run the change.
    loop.poll();
    EXPECT_TRUE(manager->hasStoredPassword.get());

    // Reads still answer while this is set, which is how the old password can be seen to have
    // survived.
    store->failWith = platform::SecretStore::Status::failed;
    EXPECT_FALSE(manager->savePassword("third"));
    loop.poll();
    EXPECT_EQ(manager->readPassword(), "second");
    EXPECT_TRUE(manager->hasStoredPassword.get());

    // Kept apart from an ordinary failure: the manager also remembers that the secret service
    // could not be reached.
    store->failWith = platform::SecretStore::Status::unavailable;
    EXPECT_FALSE(manager->savePassword("fourth"));
    EXPECT_TRUE(manager->secretServiceUnavailable());
}

TEST_F(PasswordManagerTest, DeletingWithoutAnItemSucceedsAndUnreadableDataReadsAsNone) {
    platform::FixedEnvironment environment;
    auto manager = make(environment);
    // The wanted end state already holds, so having nothing to delete counts as success.
    EXPECT_TRUE(manager->deletePassword());
    loop.poll();
    EXPECT_FALSE(manager->hasStoredPassword.get());

    // Written straight to the store, past the manager's own check. The bytes FF and FE never occur
    // in UTF-8, so the item exists but cannot be read as text.
    store->store({PasswordManager::serviceName(environment), "tester"}, std::string("\xff\xfe", 2));
    EXPECT_FALSE(manager->readPassword());
    // C3 opens a two-byte UTF-8 sequence whose second byte is absent, so the text is refused
    // before it could become an unreadable item.
    EXPECT_FALSE(manager->savePassword(std::string("\xc3", 1)));
}

TEST_F(PasswordManagerTest, InstancesKeepSeparateItems) {
    platform::FixedEnvironment plain;
    platform::FixedEnvironment named{{"ORVANTA_INSTANCE", "b"}};
    platform::FixedEnvironment empty{{"ORVANTA_INSTANCE", ""}};
    EXPECT_EQ(PasswordManager::serviceName(plain), "org.velmark.orvanta.bleunlock");
    // The variable's value follows ".instance" directly, without a separator.
    EXPECT_EQ(PasswordManager::serviceName(named), "org.velmark.orvanta.bleunlock.instanceb");
    EXPECT_EQ(PasswordManager::serviceName(empty), "org.velmark.orvanta.bleunlock.instance");
    // Both managers use the same store and account, so the service name alone keeps their items
    // apart.
    auto first = make(plain);
    auto second = make(named);
    ASSERT_TRUE(first->savePassword("one"));
    EXPECT_FALSE(second->readPassword());
    // Starts with a value so that the check below passes only if the callback ran and brought back
    // no password.
    std::optional<std::string> loaded = "unset";
    second->loadPassword([&](auto password) { loaded = password; });
    loop.poll();
    EXPECT_FALSE(loaded);
}

TEST_F(PasswordManagerTest, TheEntryDialogSavesOnlyAConfirmedNonEmptyPassword) {
    platform::FixedEnvironment environment;
    // The prompt captures this by reference, so one manager can be given a different answer each
    // round.
    std::optional<std::string> answer;
    auto manager = make(environment, [&](auto completion) { completion(answer); });
    std::vector<bool> results;
    // In turn: the dialog dismissed, confirmed while empty, and confirmed with text. Only the last
    // may reach the store.
    for (std::optional<std::string> given : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>("typed")}) {
        answer = given;
        manager->promptForPassword([&](bool saved) { results.push_back(saved); });
        loop.poll();
    }
    EXPECT_EQ(results, (std::vector{false, false, true}));
    EXPECT_EQ(manager->readPassword(), "typed");
}

// Keeps the keychain work until the test lets it run, as a busy keychain thread would.
class PasswordManagerHeldQueue final : public base::BackgroundQueue {
public:
    // Never runs the work in place; the caller gets control back with the store untouched.
    void submit(std::function<void()> work) override { held_.push_back(std::move(work)); }
    std::size_t size() const { return held_.size(); }
    void runAll() {
        while (!held_.empty()) {
            // Taken out and removed before it runs, since the work may submit more. Such additions
            // run in this same call, after what was already waiting.
            auto work = std::move(held_.front());
            held_.pop_front();
            work();
        }
    }

private:
    std::deque<std::function<void()>> held_;
};

TEST_F(PasswordManagerTest, TheDialogsChangeTheStoreOnTheKeychainQueueInTheOrderAsked) {
    platform::FixedEnvironment environment;
    auto queue = std::make_shared<PasswordManagerHeldQueue>();
    bool confirmed = true;
    auto manager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
        .loop = loop.loop,
        .store = store,
        .keychainQueue = queue,
        .environment = environment,
        .account = "tester",
        .promptPassword = [](auto completion) { completion(std::optional<std::string>("typed")); },
        .confirmDelete = [&](auto completion) { completion(confirmed); },
    });
    // Empties the queue of start-up work, so that the count of two below covers the two dialogs
    // alone.
    queue->runAll();
    loop.poll();

    std::vector<std::string> answers;
    // Asked on an empty store, and the order shows in the end result: save then delete leaves no
    // item, while delete then save would leave one.
    manager->promptForPassword([&](bool saved) { answers.push_back(saved ? "saved" : "not saved"); });
    manager->confirmDeletePassword([&](bool deleted) { answers.push_back(deleted ? "deleted" : "kept"); });
    loop.poll();
    // Both wait for the keychain thread; the loop answers nothing before the store did.
    EXPECT_EQ(queue->size(), 2u);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(store->count(), 0u);
    // Changes the store; the answers reach the callbacks with the poll that follows.
    queue->runAll();
    loop.poll();
    EXPECT_EQ(answers, (std::vector<std::string>{"saved", "deleted"}));
    EXPECT_EQ(store->count(), 0u) << "the delete asked second ran second";
    EXPECT_FALSE(manager->hasStoredPassword.get());

    // A failed save answers false and publishes what is really stored.
    manager->promptForPassword([&](bool saved) { answers.push_back(saved ? "saved" : "not saved"); });
    loop.poll();
    queue->runAll();
    loop.poll();
    store->failWith = platform::SecretStore::Status::unavailable;
    manager->promptForPassword([&](bool saved) { answers.push_back(saved ? "saved" : "not saved"); });
    loop.poll();
    queue->runAll();
    loop.poll();
    EXPECT_EQ(answers.back(), "not saved");
    EXPECT_TRUE(manager->secretServiceUnavailable());
    EXPECT_TRUE(manager->hasStoredPassword.get());
    // The store works again, so "kept" below can only come from the manager being gone.
    store->failWith.reset();

    // The manager goes while a removal waits: the item stays and the dialog still gets its answer.
    manager->confirmDeletePassword([&](bool deleted) { answers.push_back(deleted ? "deleted" : "kept"); });
    loop.poll();
    ASSERT_EQ(queue->size(), 1u);
    manager.reset();
    // The test's own pointer keeps the queue alive, and the waiting removal now runs without its
    // manager.
    queue->runAll();
    loop.poll();
    EXPECT_EQ(answers.back(), "kept");
    EXPECT_EQ(store->count(), 1u);
}

// Clearing user data awaits the removal: the store is changed on the keychain queue, never on the
// main loop, and the answer is what the store said.
TEST_F(PasswordManagerTest, TheAwaitedDeleteRunsOnTheKeychainQueueAndAnswersWhatTheStoreDid) {
    platform::FixedEnvironment environment;
    auto queue = std::make_shared<PasswordManagerHeldQueue>();
    auto manager =
        std::make_unique<PasswordManager>(PasswordManager::Collaborators{.loop = loop.loop,
                                                                         .store = store,
                                                                         .keychainQueue = queue,
                                                                         .environment = environment,
                                                                         .account = "tester"});
    // Start-up work must not be left to run together with the delete under test.
    queue->runAll();
    ASSERT_TRUE(manager->savePassword("secret"));
    loop.poll();
    ASSERT_TRUE(manager->hasStoredPassword.get());

    const auto awaitDelete = [&] {
        // Shared between the coroutine and the test; it stays empty until the delete has answered.
        auto answer = std::make_shared<std::optional<bool>>();
        base::spawn(loop.loop,
                    [](PasswordManager& manager,
                       std::shared_ptr<std::optional<bool>> answer) -> base::Awaitable<void> {
                        *answer = co_await manager.deletePasswordAwaited();
                    }(*manager, answer));
        return answer;
    };

    store->failWith = platform::SecretStore::Status::failed;
    auto failed = awaitDelete();
    loop.poll();
    EXPECT_FALSE(failed->has_value()) << "answered before the keychain queue ran";
    queue->runAll();
    loop.poll();
    // An empty optional does not equal false, so this also proves that an answer arrived.
    EXPECT_EQ(*failed, false);
    EXPECT_TRUE(manager->hasStoredPassword.get());
    store->failWith.reset();

    auto deleted = awaitDelete();
    loop.poll();
    // The loop has run and the item is still there, so the removal did not happen on the main
    // loop.
    EXPECT_EQ(store->count(), 1u);
    queue->runAll();
    loop.poll();
    EXPECT_EQ(*deleted, true);
    EXPECT_EQ(store->count(), 0u);
    EXPECT_FALSE(manager->hasStoredPassword.get());
}

}  // namespace
}  // namespace bluetoothtests
