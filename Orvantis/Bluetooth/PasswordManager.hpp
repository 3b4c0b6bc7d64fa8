#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Base/BackgroundQueue.hpp"
#include "Base/MainLoop.hpp"
#include "Base/Published.hpp"
#include "Orvantis/Bluetooth/UnlockPasswordSetting.hpp"
#include "Orvantis/Core/UnlockPasswordEraser.hpp"
#include "Platform/Environment.hpp"
#include "Platform/SecretStore.hpp"

namespace orvanta {

// Keeps the login password that proximity unlock types, as one item of the desktop's secret
// store (never a file of our own), and publishes whether one is stored. The password leaves the
// store only towards the unlock attempt: it is never logged or shown.
class PasswordManager final : public UnlockPasswordEraser, public UnlockPasswordSetting {
public:
    static constexpr std::string_view label = "Orvanta Bluetooth Unlock";
    static constexpr std::string_view baseService = "org.velmark.orvanta.bleunlock";

    // Asks the user for a new password; the completion gets the text, or none when cancelled.
    using PasswordPrompt = std::function<void(std::function<void(std::optional<std::string>)>)>;
    // Asks the user to confirm the removal.
    using DeletePrompt = std::function<void(std::function<void(bool)>)>;

    struct Collaborators {
        base::MainLoop& loop;
        std::shared_ptr<platform::SecretStore> store;
        // Serial: background reads run one at a time.
        std::shared_ptr<base::BackgroundQueue> keychainQueue;
        const platform::Environment& environment;
        // The login name of the current user.
        std::string account;
        PasswordPrompt promptPassword{};
        DeletePrompt confirmDelete{};
    };

    explicit PasswordManager(Collaborators collaborators);
    ~PasswordManager() override;

    // Item service for this instance of the application.
    static std::string serviceName(const platform::Environment& environment);

    // Replaces the stored password in place; false leaves the old one stored.
    bool savePassword(const std::string& password);
    std::optional<std::string> readPassword();
    // The completion runs on the keychain queue.
    void loadPassword(std::function<void(std::optional<std::string>)> completion);
    // True when no item is left (also when there was none).
    bool deletePassword() override;
    // Made on the keychain queue, like `deletePasswordInBackground`.
    base::Awaitable<bool> deletePasswordAwaited() override;
    // As `savePassword` and `deletePassword`, with the secret service's round trip made on the
    // keychain queue, in order with the reads; the completion runs on the main loop. A manager
    // gone before the queue reached the call leaves the store alone and answers false.
    void savePasswordInBackground(std::string password, std::function<void(bool)> completion);
    void deletePasswordInBackground(std::function<void(bool)> completion);
    // UnlockPasswordSetting
    void promptForPassword(std::function<void(bool)> completion) override;
    void confirmDeletePassword(std::function<void(bool)> completion) override;
    bool isPasswordStored() const override { return hasStoredPassword.get(); }
    base::Subscription observeStoredPassword(boost::asio::any_io_executor executor,
                                             std::function<void(const bool&)> observer) override {
        return hasStoredPassword.subscribe(std::move(executor), std::move(observer));
    }

    // Who asks the user: the application's window layer, once it exists.
    void setPrompts(PasswordPrompt promptPassword, DeletePrompt confirmDelete) {
        promptPassword_ = std::move(promptPassword);
        confirmDelete_ = std::move(confirmDelete);
    }

    // The last save failed because no secret service runs here, so the user can be told why.
    bool secretServiceUnavailable() const override { return unavailable_; }

    base::Published<bool> hasStoredPassword{false};

private:
    struct SaveStatus {
        bool saved = false;
        bool unavailable = false;
        // After a failed save: whether the earlier item is still there.
        bool stillStored = false;
    };
    static SaveStatus storeIn(platform::SecretStore& store, const platform::SecretItem& item,
                              const std::string& password);
    bool finishSave(bool saved, bool unavailable, bool stillStored);
    void publishStored(bool stored);

    base::MainLoop& loop_;
    std::shared_ptr<platform::SecretStore> store_;
    std::shared_ptr<base::BackgroundQueue> keychainQueue_;
    platform::SecretItem item_;
    PasswordPrompt promptPassword_;
    DeletePrompt confirmDelete_;
    bool unavailable_ = false;
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvanta
