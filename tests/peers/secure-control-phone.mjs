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
//                { "text": "..." }, { "wait": 200 }, { "awaitClose": true } ] }
// Prints one JSON object per line: open, helloResponse, result, close, error, done.
import crypto from 'node:crypto';
import tls from 'node:tls';
import WebSocket from 'ws';

const options = JSON.parse(process.argv[2]);
const print = (event) => process.stdout.write(JSON.stringify(event) + '\n');
const finish = (code) => {
  print({ event: 'done' });
  process.exit(code);
};
setTimeout(() => {
  print({ event: 'error', message: 'phone timed out' });
  finish(2);
}, options.timeoutMs ?? 10000).unref();

const HELLO_WORD = 'quillon_hello';
const PROOF_WORD = 'quillon_cmdproof';
const RESPONSE_WORD = 'quillon_hello_response';
const hmac = (keyHex, text) => crypto.createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text, 'utf8').digest('base64');

const socket = tls.connect({
  host: '127.0.0.1',
  port: options.port,
  minVersion: 'TLSv1.2',
  maxVersion: 'TLSv1.2',
  ciphers: 'PSK-AES128-GCM-SHA256',
  checkServerIdentity: () => undefined,
  pskCallback: () => ({ identity: options.identity, psk: Buffer.from(options.keyHex, 'hex') }),
});
socket.on('error', (error) => print({ event: 'error', message: String(error.message) }));

const ws = new WebSocket(`ws://127.0.0.1:${options.port}/`, ['quillon.control.v2'], {
  createConnection: () => socket,
  perMessageDeflate: false,
  handshakeTimeout: 5000,
});

// The phone's own clock: seconds since 1970 as of its hello, advanced by real elapsed time.
let helloSeconds = Date.now() / 1000;
let helloAt = performance.now();
const phoneNow = () => helloSeconds + (performance.now() - helloAt) / 1000;

const inbox = [];
let waiter = null;
let closed = false;
const nextMessage = () =>
  new Promise((resolve) => {
    if (inbox.length > 0) return resolve(inbox.shift());
    if (closed) return resolve(null);
    waiter = resolve;
  });
const deliver = (value) => {
  if (waiter) {
    const resolve = waiter;
    waiter = null;
    resolve(value);
  } else if (value !== null) {
    inbox.push(value);
  }
};

const sendEnvelope = (kind, record) => {
  const payload = Buffer.from(JSON.stringify(record), 'utf8').toString('base64');
  ws.send(Buffer.from(JSON.stringify({ kind, payload }), 'utf8'), { binary: true });
};

const readEnvelope = async () => {
  const data = await nextMessage();
  if (data === null) return null;
  const envelope = JSON.parse(data.toString('utf8'));
  return { kind: envelope.kind, record: JSON.parse(Buffer.from(envelope.payload, 'base64').toString('utf8')) };
};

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
  sendEnvelope('hello', record);

  const reply = await readEnvelope();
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
  sendEnvelope('command', record);
  if (!step.awaitResult) return;
  const reply = await readEnvelope();
  if (reply !== null) print({ event: 'result', kind: reply.kind, result: reply.record });
};

const run = async () => {
  for (const step of options.steps ?? []) {
    if (closed) break;
    if (step.hello) await hello(step.hello);
    else if (step.command) await command(step.command);
    else if (step.envelope) sendEnvelope(step.envelope.kind, step.envelope.payload ?? {});
    else if (step.text !== undefined) ws.send(step.text, { binary: false });
    else if (step.wait) await new Promise((resolve) => setTimeout(resolve, step.wait));
    else if (step.awaitClose) {
      while (!closed) await nextMessage();
    }
  }
  if (!closed) ws.close(1000);
};

ws.on('open', () => {
  print({ event: 'open', protocol: ws.protocol });
  run().catch((error) => {
    print({ event: 'error', message: String(error.message) });
    finish(1);
  });
});
ws.on('message', (data) => deliver(data));
ws.on('unexpected-response', (request, response) => {
  print({ event: 'unexpected-response', status: response.statusCode });
  finish(1);
});
ws.on('error', (error) => print({ event: 'error', message: String(error.message) }));
ws.on('close', (code) => {
  closed = true;
  deliver(null);
  print({ event: 'close', code });
  finish(0);
});
