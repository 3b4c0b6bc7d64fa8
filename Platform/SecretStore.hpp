#pragma once

#include <optional>
#include <string>

namespace platform {

// Identifies one stored secret.
struct SecretItem {
    std::string service;
    std::string account;
    // Shown to the user by the store's own tools; set when the secret is written.
    std::string label{};
};

// The desktop's secret store. Calls block (they are bounded by the store's own time-outs), so they
// run where blocking is allowed.
class SecretStore {
public:
    enum class Status { ok, notFound, unavailable, failed };

    virtual ~SecretStore() = default;

    // Writes the secret, replacing the item's old one in place; the old one stays when this fails.
    virtual Status store(const SecretItem& item, const std::string& secret) = 0;
    virtual std::optional<std::string> lookup(const SecretItem& item, Status* status = nullptr) = 0;
    // `ok` or `notFound` both leave no item.
    virtual Status remove(const SecretItem& item) = 0;
};

}  // namespace platform
