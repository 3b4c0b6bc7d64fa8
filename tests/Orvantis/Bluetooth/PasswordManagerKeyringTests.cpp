// The unlock password's dialogs against gnome-keyring-daemon on a private session bus: the
// secret service is asked on the keychain thread and the answers come back to the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Orvantis/Bluetooth/PasswordManager.hpp"
#include "Platform/Environment.hpp"
#include "Platform/Linux/LibsecretSecretStore.hpp"
#include "Support/LoopTurning.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

void pollUntil(base::MainLoop& loop, const std::function<bool()>& done) {
    if (!done())
        testsupport::turnLoopUntil(loop, done, std::chrono::seconds(15), std::chrono::milliseconds(2));
}

TEST(PasswordManagerKeyring, OverlappingDialogsAndAManagerThatGoesMidCall) {
    testsupport::Rig rig("keyring.sh");
    ORVANTA_REQUIRE_RIG(rig);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    base::MainLoop loop;
    auto store = std::make_shared<platform::LibsecretSecretStore>();
    platform::FixedEnvironment environment{{"ORVANTA_INSTANCE", "keyringtest"}};
    std::vector<std::string> typed{"first", "sécond"};
    auto manager = std::make_unique<PasswordManager>(PasswordManager::Collaborators{
        .loop = loop,
        .store = store,
        .keychainQueue = std::make_shared<base::ThreadPoolQueue>(1),
        .environment = environment,
        .account = "tester",
        .promptPassword =
            [&](auto completion) {
                auto text = typed.front();
                typed.erase(typed.begin());
                completion(std::optional<std::string>(text));
            },
        .confirmDelete = [](auto completion) { completion(true); },
    });
    const platform::SecretItem item{PasswordManager::serviceName(environment), "tester",
                                    std::string(PasswordManager::label)};

    // Save, save again and remove, all asked before the first answer: they reach the service in
    // that order.
    std::vector<std::string> answers;
    const auto note = [&](std::string what) {
        return [&answers, what](bool ok) { answers.push_back(what + (ok ? "" : " failed")); };
    };
    manager->promptForPassword(note("saved"));
    manager->promptForPassword(note("saved again"));
    pollUntil(loop, [&] { return answers.size() == 2; });
    EXPECT_EQ(store->lookup(item), "sécond");
    manager->confirmDeletePassword(note("deleted"));
    pollUntil(loop, [&] { return answers.size() == 3; });
    EXPECT_EQ(answers, (std::vector<std::string>{"saved", "saved again", "deleted"}));
    EXPECT_FALSE(store->lookup(item));
    pollUntil(loop, [&] { return !manager->hasStoredPassword.get(); });
    EXPECT_FALSE(manager->hasStoredPassword.get());

    // A save on its way when the manager goes still answers once; the loop never reaches into the
    // gone manager (the sanitizer would say so).
    typed = {"third"};
    std::optional<bool> late;
    manager->promptForPassword([&](bool ok) { late = ok; });
    loop.poll();
    manager.reset();
    pollUntil(loop, [&] { return late.has_value(); });
    EXPECT_TRUE(late.has_value());
    store->remove(item);
}

}  // namespace
