/*
 * Pins down when a stored Bluetooth wake record asks the user to choose the device again, and how
 * the record travels to and from JSON. The reselection cases shape a default record and query it.
 * The JSON cases check the default output, a full round trip and which damaged inputs are refused,
 * with optional keys treated differently from required ones.
 */
#include <gtest/gtest.h>

#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"

namespace {

using orvanta::BluetoothWakeConfiguration;

constexpr const char* validUUID = "6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8";

TEST(BluetoothWakeConfiguration, NeedsDeviceReselection) {
    struct Case {
        const char* name;
        // Applied to a default record, so a case states only what differs from it.
        void (*shape)(BluetoothWakeConfiguration&);
        bool expected;
    };
    // A parsable identifier that is confirmed settles the matter: no reselection, whatever the
    // other fields say. Failing that, a trace of an earlier setup is enough to ask for one: an
    // identifier, a name, auto-unlock or the flag set to true.
    const Case cases[] = {
        {"fresh record", [](BluetoothWakeConfiguration&) {}, false},
        {"confirmed valid device",
         [](BluetoothWakeConfiguration& c) {
             c.monitoredDeviceUUID = validUUID;
             c.monitoredDeviceConfirmed = true;
             c.autoUnlock = true;
             // The flag is set here on purpose, to show that a confirmed valid device outweighs
             // it.
             c.deviceReselectionRequired = true;
         },
         false},
        {"confirmed lower-case device",
         [](BluetoothWakeConfiguration& c) {
             c.monitoredDeviceUUID = "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8";
             c.monitoredDeviceConfirmed = true;
         },
         false},
        {"confirmed but unparsable identifier",
         [](BluetoothWakeConfiguration& c) {
             // Confirmation does not help an identifier that cannot be parsed.
             c.monitoredDeviceUUID = "not-a-uuid";
             c.monitoredDeviceConfirmed = true;
         },
         true},
        {"valid identifier never confirmed",
         [](BluetoothWakeConfiguration& c) { c.monitoredDeviceUUID = validUUID; }, true},
        {"confirmed false",
         [](BluetoothWakeConfiguration& c) {
             c.monitoredDeviceUUID = validUUID;
             // An explicit false counts the same as a confirmation that was never stored.
             c.monitoredDeviceConfirmed = false;
         },
         true},
        {"name only", [](BluetoothWakeConfiguration& c) { c.monitoredDeviceName = ""; }, true},
        {"auto-unlock without a device", [](BluetoothWakeConfiguration& c) { c.autoUnlock = true; }, true},
        {"reselection flagged", [](BluetoothWakeConfiguration& c) { c.deviceReselectionRequired = true; },
         true},
        {"reselection explicitly not required",
         [](BluetoothWakeConfiguration& c) { c.deviceReselectionRequired = false; }, false},
    };
    for (const auto& testCase : cases) {
        BluetoothWakeConfiguration configuration;
        testCase.shape(configuration);
        EXPECT_EQ(configuration.needsDeviceReselection(), testCase.expected) << testCase.name;
    }
}

TEST(BluetoothWakeConfiguration, DefaultRecordWritesNoOptionalKeys) {
    const auto json = BluetoothWakeConfiguration{}.toJson();
    // The optional fields are left out rather than written as null, so a null in the output would
    // fail this comparison.
    EXPECT_EQ(json,
              base::Json::parse(R"({"enabled":false,"unlockRSSI":-60,"lockRSSI":-80,"proximityTimeout":5,
        "signalLostTimeout":60,"wakeOnProximity":true,"lockOnAway":true,"autoUnlock":false,"passiveMode":false,
        "pauseMediaOnLock":false})"));
}

TEST(BluetoothWakeConfiguration, RoundTripsEveryField) {
    // Each value below differs from its default, for example -55 against -60 and 7 against 5. A
    // field lost on the way out or back would return to its default and break the equality.
    BluetoothWakeConfiguration configuration;
    configuration.enabled = true;
    configuration.monitoredDeviceUUID = validUUID;
    configuration.monitoredDeviceName = "Phone";
    configuration.monitoredDeviceConfirmed = true;
    configuration.deviceReselectionRequired = false;
    configuration.resumeMonitoringAfterReselection = true;
    configuration.unlockRSSI = -55;
    configuration.lockRSSI = -90;
    configuration.proximityTimeout = 7;
    configuration.signalLostTimeout = 120;
    configuration.wakeOnProximity = false;
    configuration.lockOnAway = false;
    configuration.autoUnlock = true;
    configuration.passiveMode = true;
    configuration.pauseMediaOnLock = true;
    EXPECT_EQ(BluetoothWakeConfiguration::fromJson(configuration.toJson()), configuration);
}

TEST(BluetoothWakeConfiguration, DecodingRequiresEveryRequiredKeyOfItsType) {
    // The default record holds the ten required keys and no optional one, so it decodes until a
    // case damages it.
    const auto base = BluetoothWakeConfiguration{}.toJson();
    struct Case {
        const char* name;
        void (*edit)(base::Json&);
        bool decodes;
    };
    // A required key must be present, not null and of its exact type: 5.5 is no whole number and 1
    // is no boolean. Optional keys may be missing or null, but a wrong type there still refuses
    // the whole record. Unknown keys are ignored.
    const Case cases[] = {
        {"passiveMode missing", [](base::Json& j) { j.erase("passiveMode"); }, false},
        {"enabled null", [](base::Json& j) { j["enabled"] = nullptr; }, false},
        {"unlockRSSI as text", [](base::Json& j) { j["unlockRSSI"] = "-60"; }, false},
        {"proximityTimeout fractional", [](base::Json& j) { j["proximityTimeout"] = 5.5; }, false},
        {"lockOnAway as number", [](base::Json& j) { j["lockOnAway"] = 1; }, false},
        {"monitoredDeviceName as number", [](base::Json& j) { j["monitoredDeviceName"] = 3; }, false},
        {"monitoredDeviceName missing", [](base::Json&) {}, true},
        {"optional keys null",
         [](base::Json& j) {
             j["monitoredDeviceUUID"] = nullptr;
             j["monitoredDeviceConfirmed"] = nullptr;
             j["resumeMonitoringAfterReselection"] = nullptr;
         },
         true},
        {"unknown key", [](base::Json& j) { j["rssiSmoothing"] = 3; }, true},
    };
    for (const auto& testCase : cases) {
        // Each case edits its own copy, so damage does not carry over to the next one.
        auto json = base;
        testCase.edit(json);
        const auto decoded = BluetoothWakeConfiguration::fromJson(json);
        EXPECT_EQ(decoded.has_value(), testCase.decodes) << testCase.name;
        if (decoded) {
            // A null identifier has to come back as absent, not as an empty string.
            EXPECT_FALSE(decoded->monitoredDeviceUUID.has_value()) << testCase.name;
        }
    }
    // An array is refused with an empty result instead of being read as a record of defaults.
    EXPECT_FALSE(BluetoothWakeConfiguration::fromJson(base::Json::array()).has_value());
}

}  // namespace
