/*
 * Builds the two libsecret schemas once and hands out pointers to them. They differ by name alone,
 * which libsecret matches too, so a lookup under one schema does not find the other's items.
 */
#include "Platform/Linux/LibsecretSchema.hpp"

namespace platform {
namespace {

constexpr SecretSchema serviceAccountSchema(const char* name) {
    return {
        name,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
}

}  // namespace

const SecretSchema* libsecretSchema(LibsecretSchema which) {
    // Static, so the returned pointers stay valid for the life of the process.
    static const SecretSchema genericPassword = serviceAccountSchema("org.velmark.orvanta.GenericPassword");
    static const SecretSchema keychain = serviceAccountSchema("org.velmark.orvanta.Keychain");
    return which == LibsecretSchema::genericPassword ? &genericPassword : &keychain;
}

}  // namespace platform
