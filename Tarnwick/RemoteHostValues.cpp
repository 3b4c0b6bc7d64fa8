/*
 * Converts paired controllers and the host identity to JSON objects and back, with key bytes as
 * base64. Each pair of functions must keep using the same field names, or stored values stop
 * loading.
 */
#include "Tarnwick/RemoteHostValues.hpp"

namespace tarnwick {

base::Json toJson(const PairedRemoteController& controller) {
    base::Json object = base::Json::object();
    object["id"] = controller.id;
    object["name"] = controller.name;
    base::putBase64(object, "publicKey", controller.publicKey);
    return object;
}

base::JsonResult<PairedRemoteController> pairedRemoteControllerFromJson(const base::Json& value) {
    base::JsonReader reader(value);
    PairedRemoteController controller;
    controller.id = reader.string("id");
    controller.name = reader.string("name");
    controller.publicKey = reader.base64Bytes("publicKey");
    // Fields are read without a check after each one; finish() yields the single result for the
    // whole object.
    return reader.finish(std::move(controller));
}

base::Json toJson(const RemoteIdentity& identity) {
    base::Json object = base::Json::object();
    object["identifier"] = identity.identifier;
    // Base64 is no encryption: this object contains the private key and must be handled as a
    // secret.
    base::putBase64(object, "signingKey", identity.signingKey);
    return object;
}

base::JsonResult<RemoteIdentity> remoteIdentityFromJson(const base::Json& value) {
    base::JsonReader reader(value);
    RemoteIdentity identity;
    identity.identifier = reader.string("identifier");
    identity.signingKey = reader.base64Bytes("signingKey");
    return reader.finish(std::move(identity));
}

}  // namespace tarnwick
