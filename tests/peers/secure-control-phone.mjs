// A paired phone on the Secure Control channel, written from the protocol alone: TLS 1.2 with a
// pre-shared key, WebSocket 13, base64 envelopes, and the HMAC-SHA256 signed hello.
//
// Usage: node secure-control-phone.mjs '<json>'
//   { "port": 1234, "identity": "...", "keyHex": "<TLS PSK>",
//     "deviceID": "...", "deviceName": "...", "macDeviceID": "...", "controlKeyHex": "...",
//     "steps": [ { "hello": { "nonce": "...", "protocolVersion"?, "target"?, "signKeyHex"?,
//                             "commandProof"?: true|"bad", "timestampMilliseconds"? } },
//                { "command": { "action": "ping", "messageId"?, "deviceId"?, "ageSeconds"?,
//                               "awaitResult"?: true } },   (signed with the control key)
//                { "envelope": { "kind": "...", "payload": {...} } },
//                { "text": "..." }, { "wait": 200 }, { "awaitClose": true } ],
//     "host"?: "fd00:6::1", "localAddress"?: "fd00:6::ab" }
// Prints one JSON object per line: open, helloResponse, result, close, error, done.
import crypto from 'node:crypto';
import { hmac, makePrinter, openChannel } from './phone-channel.mjs';

const options = JSON.parse(process.argv[2]);
const { print, finish } = makePrinter(options.timeoutMs);

const HELLO_WORD = 'quillon_hello';
const PROOF_WORD = 'quillon_cmdproof';
const RESPONSE_WORD = 'quillon_hello_response';

// The phone's own clock: seconds since 1970 as of its hello, advanced by real elapsed time.
let helloSeconds = Date.now() / 1000;
let helloAt = performance.now();
const phoneNow = () => helloSeconds + (performance.now() - helloAt) / 1000;

const hello = async (step) => {
  const timestampMilliseconds = step.timestampMilliseconds ?? Date.now();
  helloSeconds = timestampMilliseconds / 1000;
  helloAt = performance.now();
  const record = {
    protocolVersion: step.protocolVersion ?? 2,
    deviceID: options.deviceID,
    targetDeviceID: step.target ?? options.macDeviceID,
    deviceName: options.deviceName,
    nonce: step.nonce,
    timestampMilliseconds,
  };
  const signingText = [HELLO_WORD, record.protocolVersion, record.deviceID, record.targetDeviceID,
    record.deviceName, record.nonce, record.timestampMilliseconds].join('|');
  const signKey = step.signKeyHex ?? options.controlKeyHex;
  record.signature = hmac(signKey, signingText);
  if (step.commandProof === true) record.commandProof = hmac(signKey, `${PROOF_WORD}|${signingText}`);
  if (step.commandProof === 'bad') record.commandProof = hmac(signKey, 'not the proof');
  channel.sendEnvelope('hello', record);

  const reply = await channel.readEnvelope();
  if (reply === null) return;
  const response = reply.record;
  const responseText = [RESPONSE_WORD, response.ok ? '1' : '0', response.errorCode ?? '', '2', response.macDeviceID,
    response.macDisplayName, response.nonce, response.serverTimeMilliseconds, response.ok ? '3' : ''].join('|');
  print({
    event: 'helloResponse',
    kind: reply.kind,
    ok: response.ok,
    errorCode: response.errorCode ?? null,
    nonceEchoed: response.nonce === record.nonce,
    signatureValid: response.signature === hmac(signKey, responseText),
    pointerProtocolVersion: response.pointerProtocolVersion ?? null,
  });
};

const command = async (step) => {
  const record = {
    action: step.action,
    timestamp: phoneNow() - (step.ageSeconds ?? 0),
    deviceId: step.deviceId ?? options.deviceID,
    protocolVersion: '2.0',
  };
  if (step.messageId !== null) record.messageId = step.messageId ?? crypto.randomUUID();
  // The plain command signature: action, whole seconds toward zero and the device identifier.
  record.signature = hmac(options.controlKeyHex, `${record.action}|${Math.trunc(record.timestamp)}|${record.deviceId}`);
  channel.sendEnvelope('command', record);
  if (!step.awaitResult) return;
  const reply = await channel.readEnvelope();
  if (reply !== null) print({ event: 'result', kind: reply.kind, result: reply.record });
};

const run = async () => {
  for (const step of options.steps ?? []) {
    if (channel.closed) break;
    if (step.hello) await hello(step.hello);
    else if (step.command) await command(step.command);
    else if (step.envelope) channel.sendEnvelope(step.envelope.kind, step.envelope.payload ?? {});
    else if (step.text !== undefined) channel.sendText(step.text);
    else if (step.wait) await new Promise((resolve) => setTimeout(resolve, step.wait));
    else if (step.awaitClose) await channel.waitClosed();
  }
  if (!channel.closed) channel.close();
};

const channel = openChannel({
  host: options.host,
  localAddress: options.localAddress,
  port: options.port,
  identity: options.identity,
  keyHex: options.keyHex,
  onOpen: () => {
    print({ event: 'open', protocol: channel.ws.protocol });
    run().catch((error) => {
      print({ event: 'error', message: String(error.message) });
      finish(1);
    });
  },
  onClose: (code) => {
    print({ event: 'close', code });
    finish(0);
  },
  onError: (error) => print({ event: 'error', message: String(error.message) }),
});
