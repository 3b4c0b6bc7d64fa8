#pragma once

#include <expected>
#include <string>

namespace platform {

// What the system says about starting the application at login. `unknown` stands for any answer
// the application cannot interpret.
enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound, unknown };

// The system's login-item service for the application itself.
class LoginItemService {
public:
    virtual ~LoginItemService();

    virtual LoginItemStatus status() const = 0;
    // A refusal carries the system's own description, shown to the user unchanged.
    virtual std::expected<void, std::string> registerItem() = 0;
    virtual std::expected<void, std::string> unregisterItem() = 0;
    // Shows the user where pending login items are approved.
    virtual void openLoginItemsSettings() = 0;
};

}  // namespace platform
