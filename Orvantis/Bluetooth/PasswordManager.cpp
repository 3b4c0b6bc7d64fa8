#include "Orvantis/Bluetooth/PasswordManager.hpp"

#include "Base/OneShotSignal.hpp"
#include "Base/Utf8.hpp"

namespace orvanta {
namespace {

std::optional<std::string> readFrom(platform::SecretStore& store, const platform::SecretItem& item) {
    auto password = store.lookup(item);
    if (!password || !base::isValidUtf8(*password)) return std::nullopt;
    return password;
}

bool deletedFrom(platform::SecretStore& store, const platform::SecretItem& item) {
    const auto status = store.remove(item);
    return status == platform::SecretStore::Status::ok || status == platform::SecretStore::Status::notFound;
}

}  // namespace

PasswordManager::SaveStatus PasswordManager::storeIn(platform::SecretStore& store,
                                                     const platform::SecretItem& item,
                                                     const std::string& password) {
    // The store replaces the item's secret in one step, so a failed save never leaves the user
    // without the password that worked before.
    const auto status = store.store(item, password);
    if (status == platform::SecretStore::Status::ok) return {.saved = true};
    return {.unavailable = status == platform::SecretStore::Status::unavailable,
            .stillStored = readFrom(store, item).has_value()};
}

std::string PasswordManager::serviceName(const platform::Environment& environment) {
    if (auto instance = platform::orvantaInstance(environment))
        return std::string(baseService) + ".instance" + *instance;
    return std::string(baseService);
}

PasswordManager::PasswordManager(Collaborators collaborators)
    : loop_(collaborators.loop),
      store_(std::move(collaborators.store)),
      keychainQueue_(std::move(collaborators.keychainQueue)),
      item_{serviceName(collaborators.environment), std::move(collaborators.account), std::string(label)},
      promptPassword_(std::move(collaborators.promptPassword)),
      confirmDelete_(std::move(collaborators.confirmDelete)) {
    loadPassword([this, weak = std::weak_ptr(lifetime_)](std::optional<std::string> password) {
        const bool stored = password.has_value();
        loop_.post([this, weak, stored] {
            if (!weak.expired()) hasStoredPassword = stored;
        });
    });
}

PasswordManager::~PasswordManager() = default;

void PasswordManager::publishStored(bool stored) {
    loop_.post([this, weak = std::weak_ptr(lifetime_), stored] {
        if (!weak.expired()) hasStoredPassword = stored;
    });
}

bool PasswordManager::savePassword(const std::string& password) {
    if (!base::isValidUtf8(password)) return false;
    const auto status = storeIn(*store_, item_, password);
    return finishSave(status.saved, status.unavailable, status.stillStored);
}

bool PasswordManager::finishSave(bool saved, bool unavailable, bool stillStored) {
    unavailable_ = unavailable;
    // What is published stays what is stored: after a failed save the old item, if any, is still there.
    publishStored(saved || stillStored);
    return saved;
}

void PasswordManager::savePasswordInBackground(std::string password, std::function<void(bool)> completion) {
    if (!base::isValidUtf8(password))
        return loop_.post([completion = std::move(completion)] { completion(false); });
    // The store is a round trip to the secret service: it runs on the keychain queue, after any
    // read or change asked for earlier, and the answer comes back to the main loop.
    keychainQueue_->submit([this, &loop = loop_, weak = std::weak_ptr(lifetime_), store = store_,
                            item = item_, password = std::move(password),
                            completion = std::move(completion)]() mutable {
        // A manager that went before its turn came changes nothing any more.
        if (weak.expired()) {
            loop.post([completion = std::move(completion)] { completion(false); });
            return;
        }
        const auto status = storeIn(*store, item, password);
        loop.post([this, weak, status, completion = std::move(completion)] {
            if (!weak.expired()) {
                // Already on the main loop: published at once, so that a removal answered
                // after this save is not overtaken by it.
                unavailable_ = status.unavailable;
                hasStoredPassword = status.saved || status.stillStored;
            }
            completion(status.saved);
        });
    });
}

std::optional<std::string> PasswordManager::readPassword() {
    return readFrom(*store_, item_);
}

void PasswordManager::loadPassword(std::function<void(std::optional<std::string>)> completion) {
    // The read holds the store and the item itself, never the manager, which lives on the main
    // loop; a read that starts after the manager is gone answers none.
    keychainQueue_->submit(
        [weak = std::weak_ptr(lifetime_), store = store_, item = item_, completion = std::move(completion)] {
            if (weak.expired()) return completion(std::nullopt);
            completion(readFrom(*store, item));
        });
}

bool PasswordManager::deletePassword() {
    if (!deletedFrom(*store_, item_)) return false;
    publishStored(false);
    return true;
}

void PasswordManager::deletePasswordInBackground(std::function<void(bool)> completion) {
    keychainQueue_->submit([this, &loop = loop_, weak = std::weak_ptr(lifetime_), store = store_,
                            item = item_, completion = std::move(completion)]() mutable {
        if (weak.expired()) {
            loop.post([completion = std::move(completion)] { completion(false); });
            return;
        }
        const bool deleted = deletedFrom(*store, item);
        loop.post([this, weak, deleted, completion = std::move(completion)] {
            if (deleted && !weak.expired()) hasStoredPassword = false;
            completion(deleted);
        });
    });
}

base::Awaitable<bool> PasswordManager::deletePasswordAwaited() {
    auto done = std::make_shared<base::OneShotSignal>();
    deletePasswordInBackground([done](bool deleted) { done->finish(deleted); });
    co_return co_await base::OneShotSignal::wait(done);
}

void PasswordManager::promptForPassword(std::function<void(bool)> completion) {
    loop_.post([this, weak = std::weak_ptr(lifetime_), completion = std::move(completion)]() mutable {
        if (weak.expired() || !promptPassword_) return completion(false);
        promptPassword_(
            [this, weak, completion = std::move(completion)](std::optional<std::string> text) mutable {
                if (weak.expired() || !text || text->empty()) return completion(false);
                savePasswordInBackground(std::move(*text), std::move(completion));
            });
    });
}

void PasswordManager::confirmDeletePassword(std::function<void(bool)> completion) {
    loop_.post([this, weak = std::weak_ptr(lifetime_), completion = std::move(completion)]() mutable {
        if (weak.expired() || !confirmDelete_) return completion(false);
        confirmDelete_([this, weak, completion = std::move(completion)](bool confirmed) mutable {
            if (!confirmed || weak.expired()) return completion(false);
            deletePasswordInBackground(std::move(completion));
        });
    });
}

}  // namespace orvanta
