#include "Platform/Linux/AvahiBonjourRegistration.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <sys/time.h>

namespace platform {

namespace {

// Bounds the renaming while other services on this host hold our name; each try is one D-Bus call.
constexpr int kMaximumLocalRenames = 16;
constexpr std::size_t kMaximumLabelBytes = 63;

// Holds the poll lock for a caller outside the Avahi thread.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

class TxtRecord {
public:
    explicit TxtRecord(const std::map<std::string, std::string>& entries) {
        for (const auto& [key, value] : entries)
            list_ = avahi_string_list_add_pair(list_, key.c_str(), value.c_str());
    }
    ~TxtRecord() { avahi_string_list_free(list_); }
    TxtRecord(const TxtRecord&) = delete;
    TxtRecord& operator=(const TxtRecord&) = delete;

    AvahiStringList* list() const { return list_; }

private:
    AvahiStringList* list_ = nullptr;
};

std::string alternativeName(const std::string& name) {
    char* next = avahi_alternative_service_name(name.c_str());
    if (!next) return name + " #2";
    std::string result(next);
    avahi_free(next);
    return result;
}

}  // namespace

struct AvahiBonjourRegistration::Callbacks {
    static void connect(AvahiTimeout*, void* self) {
        static_cast<AvahiBonjourRegistration*>(self)->connect();
    }
    static void reconnect(AvahiTimeout*, void* self) {
        static_cast<AvahiBonjourRegistration*>(self)->reconnect();
    }
    static void client(AvahiClient* client, AvahiClientState state, void* self) {
        static_cast<AvahiBonjourRegistration*>(self)->clientChanged(client, state);
    }
    static void group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        static_cast<AvahiBonjourRegistration*>(self)->groupChanged(group, state);
    }
};

std::string AvahiBonjourRegistration::serviceInstanceName(const std::string& name) {
    if (name.size() <= kMaximumLabelBytes) return name;
    std::size_t cut = kMaximumLabelBytes;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

AvahiBonjourRegistration::AvahiBonjourRegistration(BonjourService service,
                                                   BonjourPublisher::ChangeHandler handler)
    : service_(std::move(service)),
      advertisedName_(serviceInstanceName(service_.name)),
      handler_(std::move(handler)) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        // No thread to report from: the caller hops to its own loop anyway.
        fail(AVAHI_ERR_NO_MEMORY);
        return;
    }
    // Connecting talks to D-Bus synchronously, so it happens on the Avahi thread, never on the
    // caller's loop. A deadline in the past runs as soon as the thread starts.
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    const timeval now{};
    api->timeout_new(api, &now, &Callbacks::connect, this);
    if (avahi_threaded_poll_start(poll_) < 0) fail(AVAHI_ERR_FAILURE);
}

AvahiBonjourRegistration::~AvahiBonjourRegistration() {
    cancel();
}

void AvahiBonjourRegistration::cancel() {
    if (!poll_) {
        handler_ = nullptr;
        finished_ = true;
        return;
    }
    {
        PollLock lock(poll_);
        handler_ = nullptr;
        finished_ = true;
    }
    // With the thread stopped nothing else touches the client; freeing it withdraws the service.
    avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    group_ = nullptr;
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
}

void AvahiBonjourRegistration::update(const BonjourService& service) {
    if (!poll_) return;
    PollLock lock(poll_);
    if (finished_) return;
    const bool sameInstance =
        service.name == service_.name && service.type == service_.type && service.port == service_.port;
    service_ = service;
    if (!sameInstance) advertisedName_ = serviceInstanceName(service_.name);
    // Not registered yet: the running client registers the service as it then stands.
    if (!group_ || avahi_entry_group_is_empty(group_)) return;
    if (sameInstance) {
        TxtRecord txt(service_.txt);
        if (avahi_entry_group_update_service_txt_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, advertisedName_.c_str(),
                service_.type.c_str(), nullptr, txt.list()) == AVAHI_OK)
            return;
    }
    // A new name or port is a new service for browsers: withdraw and register again.
    withdraw(false);
    registerService(avahi_entry_group_get_client(group_));
}

void AvahiBonjourRegistration::connect() {
    if (finished_) return;
    int error = AVAHI_OK;
    // Without AVAHI_CLIENT_NO_FAIL a missing daemon is an immediate, reportable failure.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags{},
                                           &Callbacks::client, this, &error);
    if (!client) {
        fail(error);
        return;
    }
    client_ = client;
}

void AvahiBonjourRegistration::clientChanged(AvahiClient* client, int state) {
    // The first call comes from inside avahi_client_new, before `client_` is set.
    if (finished_) return;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING: registerService(client); return;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)established: our records would point nowhere.
            withdraw(true);
            return;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away (restarted, or updated). The service is gone with it;
                // a new client waits for the daemon to come back and registers again.
                withdrawWithDaemon();
                return;
            }
            fail(avahi_client_errno(client));
            return;
        default: return;
    }
}

void AvahiBonjourRegistration::withdrawWithDaemon() {
    // The group belonged to the lost connection; it is freed with the old client.
    group_ = nullptr;
    const bool wasAnnounced = announced_;
    announced_ = false;
    if (wasAnnounced) report(BonjourRegistrationChange::Kind::removed);
    // The old client is still inside its own callback: replace it on the next turn of the thread.
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    const timeval now{};
    api->timeout_new(api, &now, &Callbacks::reconnect, this);
}

void AvahiBonjourRegistration::reconnect() {
    if (finished_) return;
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    int error = AVAHI_OK;
    // Waits (in the connecting state) until the daemon is back, then runs as at the start.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, &Callbacks::client, this,
                               &error);
    if (!client_) fail(error);
}

void AvahiBonjourRegistration::registerService(AvahiClient* client) {
    if (finished_ || !client) return;
    if (!group_) {
        group_ = avahi_entry_group_new(client, &Callbacks::group, this);
        if (!group_) {
            fail(avahi_client_errno(client));
            return;
        }
    }
    if (!avahi_entry_group_is_empty(group_)) return;
    if (const int error = addService(group_); error != AVAHI_OK) {
        fail(error);
        return;
    }
    if (const int error = avahi_entry_group_commit(group_); error != AVAHI_OK) fail(error);
}

int AvahiBonjourRegistration::addService(AvahiEntryGroup* group) {
    TxtRecord txt(service_.txt);
    for (int attempt = 0;; ++attempt) {
        const int error = avahi_entry_group_add_service_strlst(
            group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags{}, advertisedName_.c_str(),
            service_.type.c_str(), nullptr, nullptr, service_.port, txt.list());
        if (error != AVAHI_ERR_COLLISION || attempt == kMaximumLocalRenames) return error;
        advertisedName_ = alternativeName(advertisedName_);
    }
}

void AvahiBonjourRegistration::groupChanged(AvahiEntryGroup* group, int state) {
    if (finished_) return;
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            if (!announced_) {
                announced_ = true;
                report(BonjourRegistrationChange::Kind::added);
            }
            return;
        case AVAHI_ENTRY_GROUP_COLLISION: {
            // Another host on the link uses the name: take the next one, as browsers expect.
            const bool wasAnnounced = announced_;
            announced_ = false;
            if (wasAnnounced) report(BonjourRegistrationChange::Kind::removed);
            advertisedName_ = alternativeName(advertisedName_);
            avahi_entry_group_reset(group);
            registerService(avahi_entry_group_get_client(group));
            return;
        }
        case AVAHI_ENTRY_GROUP_FAILURE: fail(avahi_client_errno(avahi_entry_group_get_client(group))); return;
        default: return;
    }
}

void AvahiBonjourRegistration::withdraw(bool reportRemoval) {
    if (group_) avahi_entry_group_reset(group_);
    const bool wasAnnounced = announced_;
    announced_ = false;
    if (reportRemoval && wasAnnounced) report(BonjourRegistrationChange::Kind::removed);
}

void AvahiBonjourRegistration::report(BonjourRegistrationChange::Kind kind, int avahiError) {
    if (!handler_) return;
    BonjourRegistrationChange change{kind, std::nullopt};
    if (kind == BonjourRegistrationChange::Kind::failed)
        change.error = TransportError{TransportError::Domain::dns, avahiError, avahi_strerror(avahiError)};
    handler_(change);
}

void AvahiBonjourRegistration::fail(int avahiError) {
    if (finished_) return;
    if (group_) avahi_entry_group_reset(group_);
    announced_ = false;
    report(BonjourRegistrationChange::Kind::failed, avahiError);
    finished_ = true;
    handler_ = nullptr;
}

}  // namespace platform
