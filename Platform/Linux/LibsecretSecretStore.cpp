/*
 * Turns libsecret's synchronous password calls into SecretStore statuses. Each operation passes
 * the service and account as attributes under the same schema, so what one stores the others find.
 * An error set by libsecret is looked at first and goes through one classifier, which tells an
 * unreachable service from a refusing one; only without an error does the call's own result
 * decide.
 */
#include "Platform/Linux/LibsecretSecretStore.hpp"

#include <libsecret/secret.h>

#include "Platform/Linux/LibsecretSchema.hpp"

namespace platform {
namespace {

const SecretSchema* schema() {
    return libsecretSchema(LibsecretSchema::genericPassword);
}

// A failure to reach the service at all, as opposed to the service refusing.
bool isUnreachable(const GError* error) {
    return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
           (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_PROTOCOL);
}

// Takes ownership of `error`, which must not be null: it is classified before it is freed, and the
// caller must not touch it afterwards.
SecretStore::Status statusOf(GError* error) {
    const auto status = isUnreachable(error) ? SecretStore::Status::unavailable : SecretStore::Status::failed;
    g_error_free(error);
    return status;
}

}  // namespace

SecretStore::Status LibsecretSecretStore::store(const SecretItem& item, const std::string& secret) {
    GError* error = nullptr;
    // Storing under the same attributes replaces the item's secret in place.
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, item.label.c_str(), secret.c_str(), nullptr, &error, "service",
        item.service.c_str(), "account", item.account.c_str(), nullptr);
    if (error) return statusOf(error);
    return stored ? Status::ok : Status::failed;
}

std::optional<std::string> LibsecretSecretStore::lookup(const SecretItem& item, Status* status) {
    GError* error = nullptr;
    // The secret comes in libsecret's non-pageable memory, so it is released with
    // secret_password_free, not g_free.
    gchar* secret = secret_password_lookup_nonpageable_sync(
        schema(), nullptr, &error, "service", item.service.c_str(), "account", item.account.c_str(), nullptr);
    if (error) {
        const auto failure = statusOf(error);
        if (status) *status = failure;
        return std::nullopt;
    }
    // Null without an error means no item matched.
    if (!secret) {
        if (status) *status = Status::notFound;
        return std::nullopt;
    }
    std::string value(secret);
    secret_password_free(secret);
    if (status) *status = Status::ok;
    return value;
}

SecretStore::Status LibsecretSecretStore::remove(const SecretItem& item) {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        schema(), nullptr, &error, "service", item.service.c_str(), "account", item.account.c_str(), nullptr);
    if (error) return statusOf(error);
    // FALSE without an error means nothing matched, so there was nothing to clear.
    return removed ? Status::ok : Status::notFound;
}

}  // namespace platform
