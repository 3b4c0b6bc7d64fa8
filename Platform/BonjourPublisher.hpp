#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/SecureTransport.hpp"

namespace platform {

// One DNS-SD service in the default domain.
struct BonjourService {
    std::string name;
    std::string type;  // for example "_orvanta._tcp"
    std::uint16_t port = 0;
    std::map<std::string, std::string> txt;

    bool operator==(const BonjourService&) const = default;
};

struct BonjourRegistrationChange {
    enum class Kind { added, removed, failed };

    Kind kind = Kind::added;
    std::optional<TransportError> error;  // set for failed, in the DNS domain
};

// A live registration. Changes are reported to the handler given at publishing, on the
// publisher's own thread; receivers hop to their loop and re-check identity there.
class BonjourRegistration {
public:
    virtual ~BonjourRegistration() = default;
    // Replaces the advertised name, port or TXT record in place.
    virtual void update(const BonjourService& service) = 0;
    // Withdraws the service; nothing is reported afterwards.
    virtual void cancel() = 0;
};

class BonjourPublisher {
public:
    using ChangeHandler = std::function<void(const BonjourRegistrationChange&)>;

    virtual ~BonjourPublisher() = default;

    virtual std::unique_ptr<BonjourRegistration> publish(const BonjourService& service,
                                                         ChangeHandler handler) = 0;
    // The name people know this machine by, when the system has one.
    virtual std::optional<std::string> localizedHostName() const = 0;
};

}  // namespace platform
