#include "Orvantis/Bluetooth/PasswordManager.hpp"

#include "Base/Utf8.hpp"

namespace orvanta {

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
    // The store replaces the item's secret in one step, so a failed save never leaves the user
    // without the password that worked before.
    const auto status = store_->store(item_, password);
    unavailable_ = status == platform::SecretStore::Status::unavailable;
    if (status == platform::SecretStore::Status::ok) {
        publishStored(true);
        return true;
    }
    // What is published stays what is stored: the old item, if any, is still there.
    publishStored(readPassword().has_value());
    return false;
}

namespace {

std::optional<std::string> readFrom(platform::SecretStore& store, const platform::SecretItem& item) {
    auto password = store.lookup(item);
    if (!password || !base::isValidUtf8(*password)) return std::nullopt;
    return password;
}

}  // namespace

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
    const auto status = store_->remove(item_);
    if (status != platform::SecretStore::Status::ok && status != platform::SecretStore::Status::notFound)
        return false;
    publishStored(false);
    return true;
}

void PasswordManager::promptForPassword(std::function<void(bool)> completion) {
    loop_.post([this, weak = std::weak_ptr(lifetime_), completion = std::move(completion)]() mutable {
        if (weak.expired() || !promptPassword_) return completion(false);
        promptPassword_([this, weak, completion = std::move(completion)](std::optional<std::string> text) {
            const bool saved = !weak.expired() && text && !text->empty() && savePassword(*text);
            completion(saved);
        });
    });
}

void PasswordManager::confirmDeletePassword(std::function<void(bool)> completion) {
    loop_.post([this, weak = std::weak_ptr(lifetime_), completion = std::move(completion)]() mutable {
        if (weak.expired() || !confirmDelete_) return completion(false);
        confirmDelete_([this, weak, completion = std::move(completion)](bool confirmed) {
            completion(confirmed && !weak.expired() && deletePassword());
        });
    });
}

}  // namespace orvanta
