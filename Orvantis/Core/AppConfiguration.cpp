/*
 * Converts the configuration to JSON and back. Both directions use the same key names, and the two
 * nested sections convert themselves. A field added to one function must be added to the other, or
 * its value is lost between saving and loading.
 */
#include "Orvantis/Core/AppConfiguration.hpp"

namespace orvanta {

base::Json AppConfiguration::toJson() const {
    base::Json object = base::Json::object();
    object["autoStart"] = autoStart;
    object["showNotifications"] = showNotifications;
    object["soundEnabled"] = soundEnabled;
    object["remoteControlEnabled"] = remoteControlEnabled;
    object["version"] = version;
    object["hasLaunchedBefore"] = hasLaunchedBefore;
    object["bluetoothWake"] = bluetoothWake.toJson();
    object["appleTVRemote"] = appleTVRemote.toJson();
    return object;
}

base::JsonResult<AppConfiguration> AppConfiguration::fromJson(const base::Json& value) {
    base::JsonReader reader(value);
    // A default-built record supplies the value where the reader returns none, so an object
    // without "version", for instance, gets the default version and keeps its other values.
    const AppConfiguration defaults;
    AppConfiguration record;
    record.autoStart = reader.optionalBoolean("autoStart").value_or(defaults.autoStart);
    record.showNotifications =
        reader.optionalBoolean("showNotifications").value_or(defaults.showNotifications);
    record.soundEnabled = reader.optionalBoolean("soundEnabled").value_or(defaults.soundEnabled);
    record.remoteControlEnabled =
        reader.optionalBoolean("remoteControlEnabled").value_or(defaults.remoteControlEnabled);
    record.version = reader.optionalString("version").value_or(defaults.version);
    record.hasLaunchedBefore =
        reader.optionalBoolean("hasLaunchedBefore").value_or(defaults.hasLaunchedBefore);
    // Where the reader returns no section, the whole default section is used, not a merge of
    // single fields.
    record.bluetoothWake = reader.optionalObject("bluetoothWake", BluetoothWakeConfiguration::fromJson)
                               .value_or(defaults.bluetoothWake);
    record.appleTVRemote = reader.optionalObject("appleTVRemote", AppleTVRemoteConfiguration::fromJson)
                               .value_or(defaults.appleTVRemote);
    return reader.finish(std::move(record));
}

}  // namespace orvanta
