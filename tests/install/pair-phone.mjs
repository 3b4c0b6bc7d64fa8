// Leaves in a home folder what pairing one phone leaves there, and the user's choice to let phones
// control the computer: the trust data in the program's defaults, the phone's key in its keychain
// folder (the file keychain, which a session without a Secret Service collection uses), and the
// configuration's remote-control switch.
//
// Usage: node pair-phone.mjs HOME
// Prints the phone's JSON ({ macDeviceID, deviceID, identity, keyHex }) for keep-awake-phone.mjs.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const home = process.argv[2];
const macDeviceID = crypto.randomUUID();
const deviceID = crypto.randomUUID();
const credentialID = crypto.randomUUID();
const key = crypto.randomBytes(32);

const sha256Hex = (text) => crypto.createHash('sha256').update(text, 'utf8').digest('hex');
const write = (file, text) => {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, text, { mode: 0o600 });
};

const service = 'org.velmark.orvanta.control-credentials';
write(path.join(home, '.local/share/Orvanta/keychain', sha256Hex(service), `${sha256Hex(credentialID)}.json`),
  JSON.stringify({ service, account: credentialID, data: key.toString('base64') }, null, 2) + '\n');

// Dates count seconds since 2001-01-01, as the program stores them.
const pairingDate = Date.now() / 1000 - 978307200;
const pairing = {
  schemaVersion: 2,
  macID: macDeviceID,
  pairedDevices: [{ id: crypto.randomUUID().toUpperCase(), deviceId: deviceID, deviceName: 'Install test phone',
    pairingDate }],
  credentialIDsByDeviceID: { [deviceID]: credentialID },
  pendingCredentials: [],
};
write(path.join(home, '.config/Orvanta/defaults/org.velmark.Orvanta.json'), JSON.stringify({
  'Orvanta.PairingData.TrustSchemaVersion': 2,
  'Orvanta.PairingData.TrustSchemaEpoch': 'pure-v2-single-channel-1',
  'Orvanta.PairingData': { $data: Buffer.from(JSON.stringify(pairing), 'utf8').toString('base64') },
}, null, 2) + '\n');
write(path.join(home, '.local/share/Orvanta/config.json'), JSON.stringify({ remoteControlEnabled: true }) + '\n');

process.stdout.write(JSON.stringify({ macDeviceID, deviceID, identity: `device:${credentialID}`,
  keyHex: key.toString('hex') }) + '\n');
