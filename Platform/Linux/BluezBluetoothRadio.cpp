/*
 * Drives BlueZ over the system D-Bus and turns its objects and signals into central events. The
 * work is split between two threads: the main loop owns the state callers see (adapter state,
 * scanning, connection states), and the bus thread owns the connection and the records of
 * adapters, devices and characteristics. Calls cross to the bus thread through enqueue, and
 * results come back through report, which touches the central only while it lives. At start the
 * bus thread opens the bus, subscribes, reads the whole object tree and then serves signals and
 * commands until stopped. Devices are known to callers by an identifier computed from the
 * adapter's and the device's addresses.
 */
#include "Platform/Linux/BluezBluetoothRadio.hpp"

#include "Platform/Linux/SdBus.hpp"
#include "Platform/Linux/SdBusThread.hpp"

#include <openssl/evp.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace platform {

namespace {

constexpr const char* bluez = "org.bluez";
constexpr const char* adapterInterface = "org.bluez.Adapter1";
constexpr const char* deviceInterface = "org.bluez.Device1";
constexpr const char* characteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* objectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* properties = "org.freedesktop.DBus.Properties";
// Bounds the calls that block the bus thread, during which no signal or command is handled.
// Connecting is asynchronous and may take the longer limit below without holding up the thread.
constexpr std::uint64_t callTimeout = 5'000'000;  // microseconds
constexpr std::uint64_t connectTimeout = 60'000'000;

// Our own namespace for device identifiers.
constexpr std::array<std::uint8_t, 16> identifierNamespace{0x6f, 0x1c, 0x3b, 0x52, 0x8d, 0x4e, 0x4a, 0x7f,
                                                           0x9b, 0x1e, 0x2c, 0x5d, 0x7a, 0x9e, 0x0f, 0x31};

// The lambda takes unsigned char because toupper is undefined for negative values, which a plain
// char above 0x7F may have.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// What the bus thread knows of one device object.
struct DeviceRecord {
    std::string path;
    std::string address;
    // Taken from the device's Adapter property, or else from the parent of its own path; needed to
    // find the adapter's address for the identifier.
    std::string adapterPath;
    std::optional<std::string> name;
    std::vector<std::string> services;
    std::optional<std::int64_t> rssi;
    // A reading arrived that no read has answered with yet.
    bool rssiUnread = false;
    // What the bus last said, which may differ from connections_ on the main loop side: that map
    // also holds the states connecting and disconnecting.
    bool connected = false;
    bool servicesResolved = false;
};

// Changes read from one Device1 or Adapter1 property dictionary.
struct PropertyChanges {
    // An empty optional means the dictionary did not mention the property, so the value known
    // before stays. Service data keys need no optional because they only add to the services.
    std::optional<std::string> address;
    std::optional<std::string> name;
    std::optional<std::string> adapter;
    std::optional<std::vector<std::string>> services;
    std::vector<std::string> serviceDataKeys;
    std::optional<std::int64_t> rssi;
    std::optional<bool> connected;
    std::optional<bool> servicesResolved;
    std::optional<bool> powered;
    std::optional<std::string> uuid;
};

// Reads an a{sv} the message is positioned at.
bool readAdapterProperties(sd_bus_message* message, PropertyChanges& changes) {
    // Returns false on a malformed message; whatever was read up to that point stays in the
    // changes.
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
    // Each pass must consume its entry completely, since sd-bus refuses to leave a container that
    // still has unread content.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(message, "s", &key) < 0) return false;
        const std::string name = key ? key : "";
        const char* text = nullptr;
        int flag = 0;
        std::int16_t level = 0;
        auto readText = [&](std::optional<std::string>& into) {
            // A variant holding another type than expected fails to read and leaves the field
            // unset. The text points into the message and is copied here, before the message can
            // go.
            if (sd_bus_message_read(message, "v", "s", &text) >= 0 && text) into = text;
        };
        auto readFlag = [&](std::optional<bool>& into) {
            if (sd_bus_message_read(message, "v", "b", &flag) >= 0) into = flag != 0;
        };
        if (name == "Address")
            readText(changes.address);
        else if (name == "Name")
            readText(changes.name);
        else if (name == "Adapter") {
            if (sd_bus_message_read(message, "v", "o", &text) >= 0 && text) changes.adapter = text;
        } else if (name == "UUID")
            readText(changes.uuid);
        else if (name == "RSSI") {
            if (sd_bus_message_read(message, "v", "n", &level) >= 0) changes.rssi = level;
        } else if (name == "Connected")
            readFlag(changes.connected);
        else if (name == "ServicesResolved")
            readFlag(changes.servicesResolved);
        else if (name == "Powered")
            readFlag(changes.powered);
        else if (name == "UUIDs") {
            // The list is stored even when empty, so a device that drops all its services is told
            // apart from a dictionary without the property.
            std::vector<std::string> services;
            if (sd_bus_message_enter_container(message, 'v', "as") >= 0 &&
                sd_bus_message_enter_container(message, 'a', "s") >= 0) {
                while (sd_bus_message_read(message, "s", &text) > 0) services.emplace_back(text);
                sd_bus_message_exit_container(message);
                sd_bus_message_exit_container(message);
                changes.services = std::move(services);
            }
        } else if (name == "ServiceData") {
            if (sd_bus_message_enter_container(message, 'v', "a{sv}") >= 0 &&
                sd_bus_message_enter_container(message, 'a', "{sv}") >= 0) {
                while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
                    if (sd_bus_message_read(message, "s", &text) >= 0 && text)
                        changes.serviceDataKeys.emplace_back(text);
                    // Only the key matters, but the value must be skipped for the entry to be
                    // left.
                    sd_bus_message_skip(message, "v");
                    sd_bus_message_exit_container(message);
                }
                sd_bus_message_exit_container(message);
                sd_bus_message_exit_container(message);
            }
        } else {
            // Unknown properties are skipped, not ignored; otherwise leaving the entry would fail
            // and end the reading of the rest.
            sd_bus_message_skip(message, "v");
        }
        if (sd_bus_message_exit_container(message) < 0) return false;
    }
    return sd_bus_message_exit_container(message) >= 0;
}

// Has to be destroyed on the main loop's thread: a report checks alive_ and then acts on the
// central, and only running on the same thread keeps destruction from falling between the two.
class BluezCentral final : public BluetoothCentral {
public:
    BluezCentral(base::MainLoop& loop, std::string busAddress, BluetoothCentralDelegate& delegate)
        : loop_(loop), busAddress_(std::move(busAddress)), delegate_(delegate) {
        // A thread that cannot start is reported through the loop, so the delegate hears of it
        // after construction and not during it.
        if (!busThread_.start([this] { run(); })) reportUnsupported();
    }

    ~BluezCentral() override {
        // Cleared before the thread is stopped, so reports already queued and those posted while
        // the thread winds down are both dropped.
        alive_->store(false);
        busThread_.stop();
    }

    BluetoothCentralState state() const override { return state_; }
    bool isScanning() const override { return scanning_; }

    void scanForAllServices() override {
        // Set at once, before the adapter has been asked. A later change to any state but
        // poweredOn clears it again, and the caller then has to start the scan anew.
        scanning_ = true;
        enqueue([](BluezCentral& self) { self.startDiscovery(); });
    }
    void stopScan() override {
        if (!scanning_) return;
        scanning_ = false;
        enqueue([](BluezCentral& self) { self.adapterCall("StopDiscovery"); });
    }
    PeripheralConnectionState connectionState(const base::Uuid& peripheral) const override {
        // Looks up without inserting: a peripheral never seen counts as disconnected and leaves no
        // entry behind.
        auto found = connections_.find(peripheral);
        return found == connections_.end() ? PeripheralConnectionState::disconnected : found->second;
    }
    void connect(const base::Uuid& peripheral) override {
        // The state is set before the command is queued because a failed Connect is reported only
        // if it still finds connecting here.
        connections_[peripheral] = PeripheralConnectionState::connecting;
        enqueue([peripheral](BluezCentral& self) { self.connectDevice(peripheral); });
    }
    void cancelConnection(const base::Uuid& peripheral) override {
        const auto state = connectionState(peripheral);
        if (state == PeripheralConnectionState::disconnected) return;
        // Overwriting connecting here silences a Connect that fails later. The step to
        // disconnected follows from the device's Connected property or, if it never connected,
        // from deviceCall.
        connections_[peripheral] = PeripheralConnectionState::disconnecting;
        enqueue([peripheral](BluezCentral& self) { self.deviceCall(peripheral, "Disconnect"); });
    }
    void readRSSI(const base::Uuid& peripheral) override {
        enqueue([peripheral](BluezCentral& self) { self.readDeviceRSSI(peripheral); });
    }
    // BlueZ offers no link reading over the bus: its RSSI is that of the last advertisement the
    // adapter heard, and it hears them only while discovering.
    bool readsSignalFromAdvertisements() const override { return true; }
    void readDeviceInformation(const base::Uuid& peripheral) override {
        enqueue([peripheral](BluezCentral& self) { self.readInformation(peripheral); });
    }

private:
    using Command = std::function<void(BluezCentral&)>;

    // Main loop side: posts a report that runs only while the central lives.
    void report(std::function<void(BluezCentral&)> action) {
        // May be called from either thread. The flag is captured as a shared pointer of its own,
        // so it can be checked after the central is gone without touching the object.
        loop_.post([alive = alive_, this, action = std::move(action)] {
            if (alive->load()) action(*this);
        });
    }

    void enqueue(Command command) {
        // Captures the central without the alive check; this relies on the destructor stopping the
        // bus thread before any member is destroyed.
        busThread_.post([this, command = std::move(command)] { command(*this); });
    }

    // ----- bus thread -----

    void run() {
        if (!openBus()) {
            reportUnsupported();
            return;
        }
        // Subscribing comes before loading so that an object appearing in between is not missed.
        // Signals arriving during the load wait in the connection's queue and are handled once
        // serving begins.
        subscribe();
        loadObjects();
        // A broken connection fails the commands still to come; they are served no further.
        busThread_.serve({bus_}, [](sd_bus*, int) { return SdBusThread::AfterLoss::serveTheOthers; });
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    void reportUnsupported() {
        report([](BluezCentral& self) {
            self.state_ = BluetoothCentralState::unsupported;
            self.delegate_.centralStateChanged(self.state_);
        });
    }

    bool openBus() {
        bus_ = platform::openBus(busAddress_, BusKind::system);
        return bus_ != nullptr;
    }

    void subscribe() {
        // Passing no slot ties each match to the bus connection, which run() closes before the
        // thread ends, so the raw pointer handed to the callbacks does not outlive the central.
        sd_bus_match_signal(bus_, nullptr, bluez, "/", objectManager, "InterfacesAdded",
                            &BluezCentral::onAdded, this);
        sd_bus_match_signal(bus_, nullptr, bluez, "/", objectManager, "InterfacesRemoved",
                            &BluezCentral::onRemoved, this);
        // No path is given, so changes of every BlueZ object arrive here and onChanged sorts them
        // by interface.
        sd_bus_match_signal(bus_, nullptr, bluez, nullptr, properties, "PropertiesChanged",
                            &BluezCentral::onChanged, this);
    }

    // The whole object tree once at start: adapters, known devices.
    void loadObjects() {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int called =
            sd_bus_call_method(bus_, bluez, "/", objectManager, "GetManagedObjects", &error, &reply, "");
        if (called < 0) {
            // A refusal by the bus policy means the radio may exist but is closed to this process,
            // hence unauthorized; any other error counts as unsupported. The name must be tested
            // before the error is freed.
            const bool refused = sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED);
            sd_bus_error_free(&error);
            publishState(refused ? BluetoothCentralState::unauthorized : BluetoothCentralState::unsupported);
            return;
        }
        sd_bus_error_free(&error);
        if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") >= 0) {
            while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
                const char* path = nullptr;
                sd_bus_message_read(reply, "o", &path);
                // Announcing is off during the load so that the adapter state is published once,
                // from the full tree, and not after each adapter.
                readInterfaces(reply, path ? path : "", false);
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_message_unref(reply);
        updateAdapterState();
    }

    // Reads an a{sa{sv}} of one object.
    void readInterfaces(sd_bus_message* message, const std::string& path, bool announce) {
        // One object may carry several interfaces. Those not handled here are still read through,
        // so that the next entry can be reached.
        if (sd_bus_message_enter_container(message, 'a', "{sa{sv}}") < 0) return;
        while (sd_bus_message_enter_container(message, 'e', "sa{sv}") > 0) {
            const char* interface = nullptr;
            sd_bus_message_read(message, "s", &interface);
            PropertyChanges changes;
            readAdapterProperties(message, changes);
            const std::string name = interface ? interface : "";
            if (name == adapterInterface) {
                // Replaces the whole record: an adapter without a Powered value counts as off
                // until a change says otherwise.
                adapters_[path] = Adapter{changes.address.value_or(""), changes.powered.value_or(false)};
                if (announce) updateAdapterState();
            } else if (name == deviceInterface) {
                applyDeviceChanges(path, changes, true);
            } else if (name == characteristicInterface && changes.uuid) {
                characteristics_[path] = *changes.uuid;
            }
            sd_bus_message_exit_container(message);
        }
        sd_bus_message_exit_container(message);
    }

    static int onAdded(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<BluezCentral*>(data);
        const char* path = nullptr;
        if (sd_bus_message_read(message, "o", &path) < 0 || !path) return 0;
        self.readInterfaces(message, path, true);
        return 0;
    }

    static int onRemoved(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<BluezCentral*>(data);
        const char* path = nullptr;
        if (sd_bus_message_read(message, "o", &path) < 0 || !path) return 0;
        const std::string removed = path;
        // When the first adapter goes, the next one by path takes its place, and with none left
        // the state becomes unsupported.
        if (self.adapters_.erase(removed)) self.updateAdapterState();
        self.characteristics_.erase(removed);
        if (auto device = self.devices_.find(removed); device != self.devices_.end()) {
            const bool wasConnected = device->second.connected;
            // The identifier is computed before the record is erased because it is derived from
            // it. A connected device that vanishes is reported as disconnected here, since its
            // record no longer exists to compare a later change with.
            const auto id = self.identifierOf(device->second);
            self.devices_.erase(device);
            if (wasConnected) self.reportDisconnected(id);
        }
        return 0;
    }

    static int onChanged(sd_bus_message* message, void* data, sd_bus_error*) {
        auto& self = *static_cast<BluezCentral*>(data);
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 || !interface) return 0;
        const std::string path = sd_bus_message_get_path(message) ? sd_bus_message_get_path(message) : "";
        PropertyChanges changes;
        // Reads only the changed values. The list of invalidated names that follows in the signal
        // is left alone, so a property named only there keeps its last value.
        readAdapterProperties(message, changes);
        const std::string name = interface;
        if (name == adapterInterface) {
            auto adapter = self.adapters_.find(path);
            // A change for an unknown adapter is ignored, whereas applyDeviceChanges creates a
            // record for an unknown device.
            if (adapter != self.adapters_.end() && changes.powered) {
                adapter->second.powered = *changes.powered;
                self.updateAdapterState();
            }
        } else if (name == deviceInterface) {
            self.applyDeviceChanges(path, changes, false);
        }
        return 0;
    }

    // Merges the changes into the device's record and reports the differences. It serves the
    // initial load, added objects and property changes alike, so a device already connected at
    // start is reported as connected too: its new record begins as not connected.
    void applyDeviceChanges(const std::string& path, const PropertyChanges& changes, bool added) {
        auto& device = devices_[path];
        device.path = path;
        if (changes.address) device.address = *changes.address;
        if (changes.adapter) device.adapterPath = *changes.adapter;
        // The device path "/org/bluez/hci0/dev_X" gives "/org/bluez/hci0".
        if (device.adapterPath.empty()) device.adapterPath = path.substr(0, path.rfind('/'));
        if (changes.name) device.name = changes.name;
        // A new list replaces the old one, including services learned from service data; the keys
        // of this dictionary are then added without duplicates.
        if (changes.services) {
            device.services.clear();
            for (const auto& service : *changes.services) device.services.push_back(shortIdentifier(service));
        }
        for (const auto& key : changes.serviceDataKeys) {
            auto service = shortIdentifier(key);
            if (std::find(device.services.begin(), device.services.end(), service) == device.services.end())
                device.services.push_back(service);
        }
        // Computed only after address and adapter are merged, since both go into it.
        const auto id = identifierOf(device);
        if (changes.connected && *changes.connected != device.connected) {
            device.connected = *changes.connected;
            if (device.connected) {
                report([id](BluezCentral& self) {
                    self.connections_[id] = PeripheralConnectionState::connected;
                    self.delegate_.peripheralConnected(id);
                });
            } else {
                reportDisconnected(id);
            }
        }
        // Reported only on the change from false to true, so the comparison has to come before the
        // assignment below. A connection reported from the same dictionary is posted first.
        if (changes.servicesResolved && *changes.servicesResolved && !device.servicesResolved)
            report([id](BluezCentral& self) { self.delegate_.servicesModified(id); });
        if (changes.servicesResolved) device.servicesResolved = *changes.servicesResolved;
        // A signal reading is what an advertisement means here: BlueZ renews RSSI with each one.
        if (changes.rssi) {
            device.rssi = changes.rssi;
            device.rssiUnread = true;
            BluetoothAdvertisement advertisement{id, device.name, std::nullopt, device.services,
                                                 *changes.rssi};
            report([advertisement](BluezCentral& self) { self.delegate_.discovered(advertisement); });
        } else if (added && device.rssi) {
            // An object added again without a reading is announced with the stored one. It is not
            // marked unread, so readRSSI does not answer with it.
            BluetoothAdvertisement advertisement{id, device.name, std::nullopt, device.services,
                                                 *device.rssi};
            report([advertisement](BluezCentral& self) { self.delegate_.discovered(advertisement); });
        }
    }

    void reportDisconnected(const base::Uuid& id) {
        report([id](BluezCentral& self) {
            // The map is updated before the delegate is called, so connectionState already gives
            // the new state inside the callback. The other connection reports keep the same order.
            self.connections_[id] = PeripheralConnectionState::disconnected;
            self.delegate_.peripheralDisconnected(id);
        });
    }

    static std::string shortIdentifier(const std::string& uuid) {
        return BluezBluetoothRadio::shortServiceIdentifier(uuid);
    }

    // An adapter that is not in the map counts as an empty address, which yields another
    // identifier than the same device has once its adapter is known.
    base::Uuid identifierOf(const DeviceRecord& device) const {
        auto adapter = adapters_.find(device.adapterPath);
        return BluezBluetoothRadio::peripheralIdentifier(
            adapter != adapters_.end() ? adapter->second.address : "", device.address);
    }

    // Searches every device and hashes each one's addresses, as records are keyed by path. The
    // pointer is valid only on the bus thread and until the record is erased.
    const DeviceRecord* deviceFor(const base::Uuid& id) const {
        for (const auto& [path, device] : devices_)
            if (identifierOf(device) == id) return &device;
        return nullptr;
    }

    std::optional<std::string> adapterPath() const {
        // The first adapter by path, as the system's default adapter is.
        return adapters_.empty() ? std::nullopt : std::optional(adapters_.begin()->first);
    }

    void updateAdapterState() {
        const auto path = adapterPath();
        publishState(!path                         ? BluetoothCentralState::unsupported
                     : adapters_.at(*path).powered ? BluetoothCentralState::poweredOn
                                                   : BluetoothCentralState::poweredOff);
    }

    void publishState(BluetoothCentralState state) {
        report([state](BluezCentral& self) {
            // Compared on the main loop because state_ belongs to it; repeated states are dropped
            // here, so callers may publish freely.
            if (self.state_ == state) return;
            self.state_ = state;
            if (state != BluetoothCentralState::poweredOn) self.scanning_ = false;
            self.delegate_.centralStateChanged(state);
        });
    }

    void startDiscovery() {
        const auto path = adapterPath();
        if (!path) return;
        sd_bus_message* request = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // LE only, with every advertisement reported, not just the first of each device.
        if (sd_bus_message_new_method_call(bus_, &request, bluez, path->c_str(), adapterInterface,
                                           "SetDiscoveryFilter") >= 0 &&
            sd_bus_message_append(request, "a{sv}", 2, "Transport", "s", "le", "DuplicateData", "b", 1) >=
                0) {
            // The filter is sent before discovery starts. Its result is not examined: discovery is
            // started even if the adapter refuses the filter.
            sd_bus_call(bus_, request, callTimeout, &error, nullptr);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(request);
        adapterCall("StartDiscovery");
    }

    // Blocks the bus thread until the adapter answers and drops the result. Without an adapter it
    // does nothing.
    void adapterCall(const char* method) {
        const auto path = adapterPath();
        if (!path) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(bus_, bluez, path->c_str(), adapterInterface, method, &error, nullptr, "");
        sd_bus_error_free(&error);
    }

    void deviceCall(const base::Uuid& id, const char* method) {
        const auto* device = deviceFor(id);
        if (!device) return;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_call_method(bus_, bluez, device->path.c_str(), deviceInterface, method, &error, nullptr, "");
        sd_bus_error_free(&error);
        // A device the bus never saw connected will send no Connected change, so without this the
        // peripheral would stay at disconnecting. Only the state is set; the delegate is not
        // called, as no connection was lost.
        if (std::string_view(method) == "Disconnect" && !device->connected) {
            report([id](BluezCentral& self) {
                self.connections_[id] = PeripheralConnectionState::disconnected;
            });
        }
    }

    // Carries the identifier to the reply callback, which gets a single pointer. Once the call is
    // sent the callback owns it and frees it.
    struct PendingConnect {
        BluezCentral* self;
        base::Uuid id;
    };

    // Sent asynchronously so that signals and a later Disconnect are still handled while the
    // device takes its time to answer.
    void connectDevice(const base::Uuid& id) {
        const auto* device = deviceFor(id);
        if (!device) {
            report([id](BluezCentral& self) {
                self.connections_[id] = PeripheralConnectionState::disconnected;
                self.delegate_.peripheralConnectFailed(id);
            });
            return;
        }
        sd_bus_message* request = nullptr;
        auto* pending = new PendingConnect{this, id};
        if (sd_bus_message_new_method_call(bus_, &request, bluez, device->path.c_str(), deviceInterface,
                                           "Connect") < 0 ||
            sd_bus_call_async(bus_, nullptr, request, &BluezCentral::onConnected, pending, connectTimeout) <
                0) {
            // The callback will not run for a call that was not sent, so the object is freed here
            // and the failure reported at once.
            delete pending;
            report([id](BluezCentral& self) {
                self.connections_[id] = PeripheralConnectionState::disconnected;
                self.delegate_.peripheralConnectFailed(id);
            });
        }
        sd_bus_message_unref(request);
    }

    static int onConnected(sd_bus_message* reply, void* data, sd_bus_error*) {
        std::unique_ptr<PendingConnect> pending(static_cast<PendingConnect*>(data));
        const auto id = pending->id;
        // A time-out arrives here as an error reply as well.
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            pending->self->report([id](BluezCentral& self) {
                // Checked on the main loop when the report runs: if the connection was cancelled
                // or established meanwhile, the late failure is dropped.
                if (self.connectionState(id) != PeripheralConnectionState::connecting) return;
                self.connections_[id] = PeripheralConnectionState::disconnected;
                self.delegate_.peripheralConnectFailed(id);
            });
        }
        // Success shows up as the device's Connected property.
        return 0;
    }

    // The reading of the latest advertisement, once: the same reading again would tell of a
    // device that may have stopped advertising long ago.
    void readDeviceRSSI(const base::Uuid& id) {
        // Stays empty for an unknown device or a reading already handed out, and is reported
        // either way, so each request gets an answer. After one advertisement at -60 the first
        // read gives -60 and the second nothing.
        std::optional<std::int64_t> rssi;
        for (auto& [path, device] : devices_) {
            if (identifierOf(device) != id) continue;
            if (device.rssiUnread) rssi = device.rssi;
            device.rssiUnread = false;
            break;
        }
        report([id, rssi](BluezCentral& self) { self.delegate_.rssiRead(id, rssi); });
    }

    void readInformation(const base::Uuid& id) {
        const auto* device = deviceFor(id);
        if (!device) return;
        // The trailing slash keeps a device whose path merely begins with this one's from
        // matching.
        const std::string prefix = device->path + "/";
        for (const auto& [path, uuid] : characteristics_) {
            if (path.rfind(prefix, 0) != 0) continue;
            const auto characteristic = shortIdentifier(uuid);
            if (characteristic != "2A29" && characteristic != "2A24") continue;
            // Each value is reported by itself; a characteristic that cannot be read is left out
            // without a report.
            if (auto value = readCharacteristic(path)) {
                report([id, characteristic, value = *value](BluezCentral& self) {
                    self.delegate_.deviceInformationRead(id, characteristic, value);
                });
            }
        }
    }

    std::optional<std::string> readCharacteristic(const std::string& path) {
        sd_bus_message* request = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::optional<std::string> value;
        if (sd_bus_message_new_method_call(bus_, &request, bluez, path.c_str(), characteristicInterface,
                                           "ReadValue") >= 0 &&
            sd_bus_message_append(request, "a{sv}", 0) >= 0 &&
            sd_bus_call(bus_, request, callTimeout, &error, &reply) >= 0) {
            const void* bytes = nullptr;
            std::size_t size = 0;
            // The bytes belong to the reply, so they are copied before it is released below. An
            // empty value gives an empty string, unlike a failed read, which gives nothing.
            if (sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0)
                value = std::string(static_cast<const char*>(bytes), size);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(request);
        return value;
    }

    struct Adapter {
        std::string address;
        bool powered = false;
    };

    base::MainLoop& loop_;
    std::string busAddress_;
    BluetoothCentralDelegate& delegate_;
    // Shared with every queued report, so it outlasts the central for as long as one of them is
    // still waiting.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);

    // Main loop side.
    BluetoothCentralState state_ = BluetoothCentralState::unknown;
    bool scanning_ = false;
    std::map<base::Uuid, PeripheralConnectionState> connections_;

    // Bus thread side.
    sd_bus* bus_ = nullptr;
    // Must stay an ordered map: adapterPath takes its first key as the adapter to use.
    std::map<std::string, Adapter> adapters_;
    std::map<std::string, DeviceRecord> devices_;
    // Object path to UUID as BlueZ sent it; shortened only when compared in readInformation.
    std::map<std::string, std::string> characteristics_;

    // Declared last so that it is destroyed first, while the members its work uses still exist.
    SdBusThread busThread_;
};

}  // namespace

// The central keeps a reference to the delegate, which must therefore outlive it.
std::unique_ptr<BluetoothCentral> BluezBluetoothRadio::makeCentral(BluetoothCentralDelegate& delegate) {
    return std::make_unique<BluezCentral>(loop_, options_.busAddress, delegate);
}

base::Uuid BluezBluetoothRadio::peripheralIdentifier(const std::string& adapterAddress,
                                                     const std::string& deviceAddress) {
    // Version 5 (SHA-1, name-based): the same adapter and device give the same identifier on
    // every start, which is what the stored configuration relies on.
    std::string name(identifierNamespace.begin(), identifierNamespace.end());
    // Upper case on both sides keeps the identifier the same whichever way an address is spelled.
    name += upper(adapterAddress) + "/" + upper(deviceAddress);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha1(), nullptr);
    std::array<std::uint8_t, 16> bytes{};
    // SHA-1 gives 20 bytes, of which the first 16 are used.
    std::copy_n(digest, 16, bytes.begin());
    // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xA7
    // turns into 0x57, and 0xE3 into 0xA3.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return base::Uuid(bytes);
}

// "0000180a-0000-1000-8000-00805f9b34fb" becomes "180A". A UUID outside the Bluetooth base, or one
// whose first four digits are not zero, comes back whole but in upper case.
std::string BluezBluetoothRadio::shortServiceIdentifier(const std::string& uuid) {
    static const std::string baseSuffix = "-0000-1000-8000-00805F9B34FB";
    auto text = upper(uuid);
    // The length is tested first because compare throws when its start lies beyond the end of a
    // shorter text.
    if (text.size() == 36 && text.compare(8, std::string::npos, baseSuffix) == 0 &&
        text.compare(0, 4, "0000") == 0)
        return text.substr(4, 4);
    return text;
}

}  // namespace platform
