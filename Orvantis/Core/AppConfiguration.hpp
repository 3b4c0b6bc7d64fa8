#pragma once

#include <string>

#include "Base/Json.hpp"
#include "Orvantis/Core/AppleTVRemoteConfiguration.hpp"
#include "Orvantis/Core/ApplicationBuild.hpp"
#include "Orvantis/Core/BluetoothWakeConfiguration.hpp"

namespace orvanta {

// The body of the user's configuration file.
struct AppConfiguration {
    bool autoStart = false;
    bool showNotifications = true;
    bool soundEnabled = true;
    bool remoteControlEnabled = false;
    // The version of the application that wrote the record; a record without one reads as this build.
    std::string version{applicationBuild().version};
    bool hasLaunchedBefore = false;
    BluetoothWakeConfiguration bluetoothWake;
    AppleTVRemoteConfiguration appleTVRemote;

    // Always every key, nested records in full.
    base::Json toJson() const;
    // Every key may be missing (or null) and then takes its default; unknown keys are ignored;
    // a value of the wrong type, or a body that is not an object, fails the whole record.
    static base::JsonResult<AppConfiguration> fromJson(const base::Json& value);

    bool operator==(const AppConfiguration&) const = default;
};

}  // namespace orvanta
