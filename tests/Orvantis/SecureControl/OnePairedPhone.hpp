#pragma once

#include <string>

#include "Base/Bytes.hpp"
#include "Orvantis/Pairing/DeviceControlCredentialStore.hpp"
#include "Orvantis/Pairing/PairingDataV2.hpp"
#include "Platform/Simulated/MemoryKeychain.hpp"
#include "Platform/UserDefaults.hpp"

namespace testsupport {

// Stores what a Mac keeps once one phone ("Phone") has paired: the current trust schema, the
// pairing document naming the phone and its credential, and the credential's control key.
inline void storeOnePairedPhone(platform::UserDefaults& defaults, platform::MemoryKeychain& keychain,
                                const orvanta::DeviceControlCredentialStore& store, const std::string& macID,
                                const std::string& phoneID, const std::string& credentialID,
                                const base::Bytes& controlKey) {
    defaults.set("Orvanta.PairingData.TrustSchemaVersion", 2);
    defaults.set("Orvanta.PairingData.TrustSchemaEpoch", "pure-v2-single-channel-1");
    orvanta::PairingDataV2 data;
    data.macID = macID;
    data.pairedDevices.push_back(orvanta::PairedDevice{base::Uuid::random(), phoneID, "Phone", std::nullopt,
                                                       orvanta::PairingDate{100}});
    data.credentialIDsByDeviceID[phoneID] = credentialID;
    defaults.setData("Orvanta.PairingData", *data.encode());
    keychain.add(store.service(), credentialID, controlKey);
}

}  // namespace testsupport
