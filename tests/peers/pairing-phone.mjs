// A phone pairing with the Mac from its QR code, written from the protocol alone: the bootstrap
// challenge and request on the session's bootstrap key, then the issued credential's own
// connection with its hello, the credential transactions and signed commands.
//
// Usage: node pairing-phone.mjs '<json>'
//   { "port": 1234, "host"?: "127.0.0.1", "localAddress"?: "...", "qrPayload": "<the QR code's text>",
//     "deviceID": "...", "deviceName": "...",
//     "deviceAlias"?: "...", "transactionID"?: "...",
//     "steps": [ { "connect": "bootstrap" | "credential" },
//                { "challenge": { "clientNonce"?, "sessionID"?, "protocolVersion"? } },
//                { "bootstrap": { "transactionID"?, "deviceName"?, "nonce"?, "serverNonce"? } },
//                { "hello": { "nonce": "..." } },
//                { "transaction": { "action": "prepare", "transactionID"?, "nonce"?, "deviceID"?,
//                                   "credentialID"?, "signKeyHex"? } },
//                { "command": { "action": "ping" } },
//                { "awaitClose": true }, { "close": true }, { "wait": 100 } ],
//     "host"?: "fd00:6::1", "localAddress"?: "fd00:6::ab" }
// Prints one JSON object per line; every event names the connection ("connection": 1, 2, ...).
// "helloResponse" carries "millisecondsSinceConnect", from the start of its connection's TCP connect.
import crypto from 'node:crypto';
import { hmac, makePrinter, openChannel } from './phone-channel.mjs';

const options = JSON.parse(process.argv[2]);
const { print, finish } = makePrinter(options.timeoutMs ?? 15000);

const CHALLENGE_WORD = 'quillon_bootstrap_challenge';
const CHALLENGE_RESPONSE_WORD = 'quillon_bootstrap_challenge_response';
const BOOTSTRAP_WORD = 'quillon_bootstrap_request';
const BOOTSTRAP_RESPONSE_WORD = 'quillon_bootstrap_response';
const HELLO_WORD = 'quillon_hello';
const HELLO_RESPONSE_WORD = 'quillon_hello_response';

const qr = JSON.parse(options.qrPayload);
const bootstrapKeyHex = Buffer.from(qr.bootstrapKey, 'base64').toString('hex');
const transactionID = options.transactionID ?? crypto.randomUUID();
// What the Mac handed out: kept across connections, as the phone's keychain would.
const credential = { id: options.credentialID ?? null, keyHex: options.credentialKeyHex ?? null };
let challenge = null;
let channel = null;
let connectionNumber = 0;
let openedAt = 0;
let connectingAt = 0;

const connect = (kind) =>
  new Promise((resolve) => {
    connectionNumber += 1;
    const number = connectionNumber;
    print({ event: 'connecting', connection: number, kind });
    const identity = kind === 'bootstrap' ? `quillon-bootstrap:${qr.sessionID}` : `device:${credential.id}`;
    const keyHex = kind === 'bootstrap' ? bootstrapKeyHex : credential.keyHex;
    connectingAt = performance.now();
    const opened = openChannel({
      host: options.host,
      localAddress: options.localAddress,
      port: options.port,
      host: options.host,
      localAddress: options.localAddress,
      identity,
      keyHex,
      onOpen: () => {
        openedAt = performance.now();
        print({ event: 'open', connection: number });
        resolve(opened);
      },
      onClose: (code) => {
        print({ event: 'close', connection: number, code });
        resolve(opened);
      },
      onError: (error) => print({ event: 'error', connection: number, message: String(error.message) }),
    });
  });

const challengeStep = async (step) => {
  const record = {
    protocolVersion: step.protocolVersion ?? 2,
    sessionID: step.sessionID ?? qr.sessionID,
    clientNonce: step.clientNonce ?? crypto.randomUUID(),
  };
  record.signature = hmac(bootstrapKeyHex, [CHALLENGE_WORD, record.protocolVersion, record.sessionID,
    record.clientNonce].join('|'));
  channel.sendEnvelope('bootstrapChallenge', record);
  const reply = await channel.readEnvelope();
  if (reply === null) return;
  const response = reply.record;
  const text = [CHALLENGE_RESPONSE_WORD, response.protocolVersion, response.sessionID, response.macDeviceID,
    response.clientNonce, response.serverNonce].join('|');
  challenge = { clientNonce: record.clientNonce, serverNonce: response.serverNonce };
  print({
    event: 'challengeResponse',
    connection: connectionNumber,
    kind: reply.kind,
    signatureValid: response.signature === hmac(bootstrapKeyHex, text),
    clientNonceEchoed: response.clientNonce === record.clientNonce,
    macDeviceID: response.macDeviceID,
  });
};

const bootstrapStep = async (step) => {
  const record = {
    protocolVersion: 2,
    transactionID: step.transactionID ?? transactionID,
    sessionID: qr.sessionID,
    deviceID: options.deviceID,
    deviceName: step.deviceName ?? options.deviceName,
    nonce: step.nonce ?? challenge?.clientNonce ?? crypto.randomUUID(),
    serverNonce: step.serverNonce ?? challenge?.serverNonce ?? crypto.randomUUID(),
    timestampMilliseconds: Date.now(),
  };
  if (options.deviceAlias !== undefined) record.deviceAlias = options.deviceAlias;
  record.signature = hmac(bootstrapKeyHex, [BOOTSTRAP_WORD, record.protocolVersion, record.transactionID,
    record.sessionID, record.deviceID, record.deviceName, record.deviceAlias ?? '', record.nonce,
    record.serverNonce, record.timestampMilliseconds].join('|'));
  channel.sendEnvelope('bootstrap', record);
  const reply = await channel.readEnvelope();
  if (reply === null) return;
  const response = reply.record;
  const text = [BOOTSTRAP_RESPONSE_WORD, response.ok ? '1' : '0', response.errorCode ?? '', response.protocolVersion,
    response.transactionID, response.sessionID, response.macDeviceID, response.macDisplayName,
    response.credentialID ?? '', response.controlPSK ?? '', response.pointerProtocolVersion ?? '', response.nonce,
    response.serverNonce, response.serverTimeMilliseconds].join('|');
  if (response.ok) {
    credential.id = response.credentialID;
    credential.keyHex = Buffer.from(response.controlPSK, 'base64').toString('hex');
  }
  print({
    event: 'bootstrapResponse',
    connection: connectionNumber,
    kind: reply.kind,
    ok: response.ok,
    errorCode: response.errorCode ?? null,
    signatureValid: response.signature === hmac(bootstrapKeyHex, text),
    transactionID: response.transactionID,
    credentialID: response.credentialID ?? null,
    controlPSK: response.controlPSK ?? null,
    pointerProtocolVersion: response.pointerProtocolVersion ?? null,
    millisecondsSinceOpen: performance.now() - openedAt,
  });
};

const helloStep = async (step) => {
  const record = {
    protocolVersion: 2,
    deviceID: options.deviceID,
    targetDeviceID: qr.macID,
    deviceName: options.deviceName,
    nonce: step.nonce,
    timestampMilliseconds: Date.now(),
  };
  record.signature = hmac(credential.keyHex, [HELLO_WORD, record.protocolVersion, record.deviceID,
    record.targetDeviceID, record.deviceName, record.nonce, record.timestampMilliseconds].join('|'));
  channel.sendEnvelope('hello', record);
  const reply = await channel.readEnvelope();
  if (reply === null) return;
  const response = reply.record;
  const text = [HELLO_RESPONSE_WORD, response.ok ? '1' : '0', response.errorCode ?? '', '2', response.macDeviceID,
    response.macDisplayName, response.nonce, response.serverTimeMilliseconds, response.ok ? '3' : ''].join('|');
  print({
    event: 'helloResponse',
    connection: connectionNumber,
    ok: response.ok,
    errorCode: response.errorCode ?? null,
    signatureValid: response.signature === hmac(credential.keyHex, text),
    millisecondsSinceConnect: performance.now() - connectingAt,
  });
};

const transactionStep = async (step) => {
  const record = {
    action: step.action,
    protocolVersion: 2,
    transactionID: step.transactionID ?? transactionID,
    deviceID: step.deviceID ?? options.deviceID,
    credentialID: step.credentialID ?? credential.id,
    nonce: step.nonce ?? crypto.randomUUID(),
    timestampMilliseconds: Date.now(),
  };
  const signKeyHex = step.signKeyHex ?? credential.keyHex;
  record.signature = hmac(signKeyHex, [record.action, record.protocolVersion, record.transactionID, record.deviceID,
    record.credentialID, record.nonce, record.timestampMilliseconds].join('|'));
  channel.sendEnvelope('pairingTransaction', record);
  const reply = await channel.readEnvelope();
  if (reply === null) return;
  const response = reply.record;
  const text = [response.action, response.ok ? '1' : '0', response.errorCode ?? '', response.protocolVersion,
    response.transactionID, response.deviceID, response.credentialID, response.macDeviceID, response.nonce,
    response.timestampMilliseconds].join('|');
  print({
    event: 'transactionResult',
    connection: connectionNumber,
    kind: reply.kind,
    action: response.action,
    ok: response.ok,
    errorCode: response.errorCode ?? null,
    signatureValid: response.signature === hmac(signKeyHex, text),
    nonceEchoed: response.nonce === record.nonce,
  });
};

const commandStep = async (step) => {
  const record = {
    action: step.action,
    timestamp: Date.now() / 1000,
    deviceId: options.deviceID,
    protocolVersion: '2.0',
    messageId: crypto.randomUUID(),
  };
  record.signature = hmac(credential.keyHex, `${record.action}|${Math.trunc(record.timestamp)}|${record.deviceId}`);
  channel.sendEnvelope('command', record);
  const reply = await channel.readEnvelope();
  if (reply !== null) print({ event: 'result', connection: connectionNumber, kind: reply.kind, result: reply.record });
};

const run = async () => {
  for (const step of options.steps ?? []) {
    if (step.connect) {
      if (channel && !channel.closed) {
        channel.close();
        await channel.waitClosed();
      }
      channel = await connect(step.connect);
      continue;
    }
    if (!channel || channel.closed) continue;
    if (step.challenge) await challengeStep(step.challenge);
    else if (step.bootstrap) await bootstrapStep(step.bootstrap);
    else if (step.hello) await helloStep(step.hello);
    else if (step.transaction) await transactionStep(step.transaction);
    else if (step.command) await commandStep(step.command);
    else if (step.wait) await new Promise((resolve) => setTimeout(resolve, step.wait));
    else if (step.awaitClose) await channel.waitClosed();
    else if (step.close) {
      channel.close();
      await channel.waitClosed();
    }
  }
  if (channel && !channel.closed) {
    channel.close();
    await channel.waitClosed();
  }
  print({ event: 'credential', credentialID: credential.id, keyHex: credential.keyHex });
};

run()
  .then(() => finish(0))
  .catch((error) => {
    print({ event: 'error', message: String(error.message) });
    finish(1);
  });
