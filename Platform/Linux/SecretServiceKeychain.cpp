/*
 * Keeps byte secrets under a service and an account name in the desktop's Secret Service, with a
 * cache in memory in front. The first use of a service loads all its items into `services_`; later
 * reads, existence checks and listings are answered from there. Changes go to the Secret Service
 * first and reach the cache only when they succeeded. One mutex is held over both the cache and
 * the blocking calls, while `readFromService` goes around cache and mutex alike.
 */
#include "Platform/Linux/SecretServiceKeychain.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Base/Log.hpp"
#include "Platform/Linux/LibsecretSchema.hpp"

namespace platform {
namespace {

const base::Logger& secretKeychainLog() {
    static const base::Logger instance("org.velmark.orvanta", "Keychain");
    return instance;
}

const SecretSchema* secretKeychainSchema() {
    return libsecretSchema(LibsecretSchema::keychain);
}

// Attributes travel as bus texts: UTF-8 with no NUL, or two names would meet in one item.
bool isBusText(std::string_view text) {
    // Passed on through c_str(), "a\0b" would arrive as "a" and hit the item of the account "a".
    return std::ranges::find(text, '\0') == text.end() &&
           g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValueHandle = std::unique_ptr<SecretValue, SecretValueUnref>;

// Copies the secret out, as the pointer belongs to `value`. The length is taken from libsecret, so
// zero bytes within the secret survive.
std::vector<std::uint8_t> bytesOf(SecretValue* value) {
    gsize length = 0;
    const gchar* secret = secret_value_get(value, &length);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(secret);
    return std::vector<std::uint8_t>(begin, begin + length);
}

std::string itemLabel(std::string_view service, std::string_view account) {
    // For people looking through their keyring; lookups go by the attributes and not by this
    // label.
    return "Orvanta: " + std::string(account) + " (" + std::string(service) + ")";
}

}  // namespace

// A service that answers is not enough: new items are stored in the default collection, so that
// must exist as well.
bool SecretServiceKeychain::isAvailable() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorHandle error(raw);
    if (!service) {
        secretKeychainLog().info("no Secret Service: {}", base::pub(error ? error->message : "unknown"));
        return false;
    }
    // GLib wants the error pointer null before each call; the former error, if any, already
    // belongs to `error`.
    raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &raw);
    error.reset(raw);
    g_object_unref(service);
    if (!collection) {
        // Null without an error means that the service answered but no collection carries the
        // default alias.
        if (error) {
            secretKeychainLog().info("no Secret Service: {}", base::pub(error->message));
        } else {
            secretKeychainLog().info("the Secret Service has no default collection");
        }
        return false;
    }
    g_object_unref(collection);
    return true;
}

// Callers hold `mutex_` and use the returned pointer only under it, since it points into the
// shared cache.
std::expected<SecretServiceKeychain::Items*, KeychainStatus> SecretServiceKeychain::itemsOf(
    std::string_view service) const {
    // Once loaded, a service is not searched again, so changes other programs make later do not
    // show here.
    if (const auto found = services_.find(service); found != services_.end()) return &found->second;
    GError* raw = nullptr;
    // Secrets travel only within an open session, which `isAvailable` can do without.
    SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorHandle error(raw);
    if (!proxy) {
        secretKeychainLog().error("cannot reach the Secret Service: {}",
                                  base::pub(error ? error->message : "unknown"));
        return std::unexpected(KeychainStatus::failure);
    }
    // The table stores bare pointers and frees nothing, so this text must outlive it. A
    // string_view would also lack the closing NUL.
    const std::string serviceText(service);
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceText.c_str()));
    raw = nullptr;
    GList* found = secret_service_search_sync(
        proxy, secretKeychainSchema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &raw);
    error.reset(raw);
    g_hash_table_unref(attributes);
    g_object_unref(proxy);
    if (error) {
        secretKeychainLog().error("cannot read the keychain items from the Secret Service: {}",
                                  base::pub(error->message));
        g_list_free_full(found, g_object_unref);
        return std::unexpected(KeychainStatus::failure);
    }
    Items items;
    // One missing secret fails the whole service. Leaving the item out instead would let `add`
    // take its account for free and overwrite it.
    bool complete = true;
    for (GList* entry = found; entry != nullptr; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        const auto* account = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "account"));
        ValueHandle value(secret_item_get_secret(item));
        // A locked item that would not unlock: its secret is unknown, so the service is unknown too.
        if (!value) complete = false;
        // Should two items name the same account, the first one found wins; items without an
        // account are passed over.
        if (account && value) items.try_emplace(account, bytesOf(value.get()));
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(found, g_object_unref);
    if (!complete) {
        secretKeychainLog().error("the Secret Service holds keychain items it would not unlock");
        // Nothing was cached, so the next call searches again and succeeds once the items are
        // unlocked.
        return std::unexpected(KeychainStatus::failure);
    }
    // An empty result is cached too: a service without items costs one search, not one for each
    // call.
    return &services_.emplace(serviceText, std::move(items)).first->second;
}

// Creates the item or replaces the one with the same attributes. Whether either is allowed is for
// the callers to check first, under the mutex they hold.
KeychainStatus SecretServiceKeychain::write(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> data, Items& items) {
    const std::string serviceText(service);
    const std::string accountText(account);
    // The data pointer of an empty span may be null, so an empty secret is passed as a valid
    // address with length zero.
    static const char empty = '\0';
    SecretValue* value = secret_value_new(data.empty() ? &empty : reinterpret_cast<const gchar*>(data.data()),
                                          static_cast<gssize>(data.size()), "application/octet-stream");
    GError* raw = nullptr;
    // The attributes are a variable argument list of name and value pairs, which the last nullptr
    // ends.
    const gboolean stored = secret_password_store_binary_sync(
        secretKeychainSchema(), SECRET_COLLECTION_DEFAULT, itemLabel(service, account).c_str(), value,
        nullptr, &raw, "service", serviceText.c_str(), "account", accountText.c_str(), nullptr);
    ErrorHandle error(raw);
    secret_value_unref(value);
    if (error || !stored) {
        secretKeychainLog().error("cannot write a keychain item to the Secret Service: {}",
                                  base::pub(error ? error->message : "refused"));
        return KeychainStatus::failure;
    }
    // Reached only after the Secret Service took the item, so a refused write leaves the old
    // cached value in place.
    items.insert_or_assign(accountText, std::vector<std::uint8_t>(data.begin(), data.end()));
    return KeychainStatus::success;
}

KeychainStatus SecretServiceKeychain::add(std::string_view service, std::string_view account,
                                          std::span<const std::uint8_t> data) {
    if (!isBusText(service) || !isBusText(account)) return KeychainStatus::failure;
    // Held from the check through the write, so two threads adding the same account get one
    // success and one `duplicateItem`.
    std::scoped_lock lock(mutex_);
    auto items = itemsOf(service);
    if (!items) return items.error();
    if ((*items)->contains(account)) return KeychainStatus::duplicateItem;
    return write(service, account, data, **items);
}

KeychainStatus SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                             std::span<const std::uint8_t> data) {
    if (!isBusText(service) || !isBusText(account)) return KeychainStatus::failure;
    std::scoped_lock lock(mutex_);
    auto items = itemsOf(service);
    if (!items) return items.error();
    if (!(*items)->contains(account)) return KeychainStatus::itemNotFound;
    return write(service, account, data, **items);
}

KeychainStatus SecretServiceKeychain::store(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> data) {
    if (!isBusText(service) || !isBusText(account)) return KeychainStatus::failure;
    std::scoped_lock lock(mutex_);
    // No existence check follows, yet the items are loaded first: `write` needs the map to update,
    // and a cache started with this one item would hide the others.
    auto items = itemsOf(service);
    if (!items) return items.error();
    return write(service, account, data, **items);
}

std::expected<std::vector<std::uint8_t>, KeychainStatus> SecretServiceKeychain::read(
    std::string_view service, std::string_view account) const {
    if (!isBusText(service) || !isBusText(account)) return std::unexpected(KeychainStatus::failure);
    // Needed for reading too, since the first read of a service fills the cache.
    std::scoped_lock lock(mutex_);
    auto items = itemsOf(service);
    if (!items) return std::unexpected(items.error());
    const auto found = (*items)->find(account);
    if (found == (*items)->end()) return std::unexpected(KeychainStatus::itemNotFound);
    // Returned as a copy, which stays valid once the lock is gone and the entry is overwritten or
    // erased.
    return found->second;
}

// Sees what other programs changed since the cache was filled. The answer is not put into the
// cache, so `read` may go on giving the older value.
std::expected<std::vector<std::uint8_t>, KeychainStatus> SecretServiceKeychain::readFromService(
    std::string_view service, std::string_view account) const {
    if (!isBusText(service) || !isBusText(account)) return std::unexpected(KeychainStatus::failure);
    const std::string serviceText(service);
    const std::string accountText(account);
    GError* raw = nullptr;
    ValueHandle value(secret_password_lookup_binary_sync(secretKeychainSchema(), nullptr, &raw, "service",
                                                         serviceText.c_str(), "account", accountText.c_str(),
                                                         nullptr));
    ErrorHandle error(raw);
    if (error) {
        secretKeychainLog().error("cannot read a keychain item from the Secret Service: {}",
                                  base::pub(error->message));
        return std::unexpected(KeychainStatus::failure);
    }
    // No value and no error: nothing matched.
    if (!value) return std::unexpected(KeychainStatus::itemNotFound);
    return bytesOf(value.get());
}

KeychainStatus SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
    if (!isBusText(service) || !isBusText(account)) return KeychainStatus::failure;
    std::scoped_lock lock(mutex_);
    auto items = itemsOf(service);
    if (!items) return items.error();
    const auto found = (*items)->find(account);
    if (found == (*items)->end()) return KeychainStatus::itemNotFound;
    const std::string serviceText(service);
    const std::string accountText(account);
    GError* raw = nullptr;
    // The result is not looked at: if another program already deleted the item, there is no error,
    // and the cached entry is dropped just the same.
    secret_password_clear_sync(secretKeychainSchema(), nullptr, &raw, "service", serviceText.c_str(),
                               "account", accountText.c_str(), nullptr);
    ErrorHandle error(raw);
    if (error) {
        secretKeychainLog().error("cannot remove a keychain item from the Secret Service: {}",
                                  base::pub(error->message));
        // The cached entry stays, matching an item that may still be there.
        return KeychainStatus::failure;
    }
    (*items)->erase(found);
    return KeychainStatus::success;
}

std::expected<std::vector<std::string>, KeychainStatus> SecretServiceKeychain::accounts(
    std::string_view service) const {
    if (!isBusText(service)) return std::unexpected(KeychainStatus::failure);
    std::scoped_lock lock(mutex_);
    auto items = itemsOf(service);
    if (!items) return std::unexpected(items.error());
    // A service without items gives an empty list and not `itemNotFound`.
    std::vector<std::string> names;
    for (const auto& [account, data] : **items) names.push_back(account);
    return names;  // the map keeps them sorted
}

}  // namespace platform
