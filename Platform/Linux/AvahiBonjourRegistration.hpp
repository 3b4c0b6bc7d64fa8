#pragma once

#include <memory>
#include <string>

#include "Platform/BonjourPublisher.hpp"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace platform {

// One service kept registered with the Avahi daemon over D-Bus. Each registration runs its own
// Avahi event thread, which connects, registers and reports; everything the thread touches is
// guarded by that thread's poll lock. Changes reach the handler on that thread.
//
// Reported: `added` once the daemon has established the service (again after each re-registration),
// `removed` when the daemon withdraws an established service (a host-name conflict), and `failed`
// with the daemon's error code in the DNS domain when no daemon is reachable at the start or it
// refuses the service. A failure is final: nothing is reported after it. A daemon that goes away
// later (a restart) is waited for: `removed`, then `added` once it is back and the service with it.
class AvahiBonjourRegistration final : public BonjourRegistration {
public:
    AvahiBonjourRegistration(BonjourService service, BonjourPublisher::ChangeHandler handler);
    ~AvahiBonjourRegistration() override;
    AvahiBonjourRegistration(const AvahiBonjourRegistration&) = delete;
    AvahiBonjourRegistration& operator=(const AvahiBonjourRegistration&) = delete;

    void update(const BonjourService& service) override;
    void cancel() override;

    // DNS-SD instance names are one DNS label: at most 63 bytes, cut on a UTF-8 boundary.
    static std::string serviceInstanceName(const std::string& name);

private:
    // The C callbacks, defined with the library's own signatures next to the implementation.
    struct Callbacks;

    void connect();
    void reconnect();
    void withdrawWithDaemon();
    void clientChanged(AvahiClient* client, int state);
    void groupChanged(AvahiEntryGroup* group, int state);
    void registerService(AvahiClient* client);
    // Adds the service under the current name, moving to alternative names while another local
    // service holds it. Returns the daemon's error code, 0 on success.
    int addService(AvahiEntryGroup* group);
    void withdraw(bool reportRemoval);
    void report(BonjourRegistrationChange::Kind kind, int avahiError = 0);
    void fail(int avahiError);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    BonjourService service_;
    std::string advertisedName_;
    BonjourPublisher::ChangeHandler handler_;
    bool announced_ = false;
    bool finished_ = false;
};

}  // namespace platform
