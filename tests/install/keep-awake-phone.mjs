// A paired phone switching keep-awake: one connection with its signed hello (and the command
// proof a current phone sends), then signed commands, each answered before the next.
//
// Usage: node keep-awake-phone.mjs PORT '<phone JSON from pair-phone.mjs>' STEP...
//   STEP: "status", "on", "off", "lid-on", "lid-off"
// Prints the keep-awake record of each answer on a line of its own: its "ok", "error" and the
// snapshot's fields ({"ok":true,"state":"on","lidState":"on",...}).
import crypto from 'node:crypto';
import { boundText, hmac, makePrinter, openChannel } from '../peers/phone-channel.mjs';

const [portText, phoneText, ...steps] = process.argv.slice(2);
const phone = JSON.parse(phoneText);
const { finish } = makePrinter(20000);
const say = (record) => process.stdout.write(JSON.stringify(record) + '\n');

const HELLO_WORD = 'quillon_hello';
const PROOF_WORD = 'quillon_cmdproof';

const configure = (setting, enabled) => ['keep_awake_configure', JSON.stringify({ version: 1, setting, enabled })];
const stepCommands = {
  status: ['keep_awake_status', undefined],
  on: configure('enabled', true),
  off: configure('enabled', false),
  'lid-on': configure('lidClosed', true),
  'lid-off': configure('lidClosed', false),
};

const signedCommand = (action, value) => {
  const record = { action, timestamp: Date.now() / 1000, deviceId: phone.deviceID, protocolVersion: '2.0',
    messageId: crypto.randomUUID() };
  if (value !== undefined) record.value = value;
  const valuePart = value === undefined ? '' : `${value}|`;
  record.signature = hmac(phone.keyHex, `${record.action}|${valuePart}${Math.trunc(record.timestamp)}|${record.deviceId}`);
  record.boundSignature = hmac(phone.keyHex, boundText(record));
  return record;
};

const run = async (channel) => {
  const hello = { protocolVersion: 2, deviceID: phone.deviceID, targetDeviceID: phone.macDeviceID,
    deviceName: 'Install test phone', nonce: crypto.randomUUID(), timestampMilliseconds: Date.now() };
  const signingText = [HELLO_WORD, hello.protocolVersion, hello.deviceID, hello.targetDeviceID, hello.deviceName,
    hello.nonce, hello.timestampMilliseconds].join('|');
  hello.signature = hmac(phone.keyHex, signingText);
  hello.commandProof = hmac(phone.keyHex, `${PROOF_WORD}|${signingText}`);
  channel.sendEnvelope('hello', hello);
  const answer = await channel.readEnvelope();
  if (!answer?.record?.ok) throw new Error(`hello refused: ${JSON.stringify(answer?.record ?? null)}`);
  for (const step of steps) {
    const [action, value] = stepCommands[step] ?? [];
    if (!action) throw new Error(`unknown step ${step}`);
    const record = signedCommand(action, value);
    channel.sendEnvelope('command', record);
    // Other envelopes (status pushes) may come first; the answer carries the command's message id.
    for (;;) {
      const reply = await channel.readEnvelope();
      if (reply === null) throw new Error('connection closed');
      if (reply.kind !== 'result' || reply.record.messageId !== record.messageId) continue;
      const result = reply.record;
      say({ step, ok: result.ok, error: result.error ?? null, ...(result.data?.keepAwake ?? {}) });
      break;
    }
  }
  channel.close();
};

openChannel({
  port: Number(portText),
  identity: phone.identity,
  keyHex: phone.keyHex,
  onOpen: (channel) =>
    run(channel).catch((error) => {
      say({ error: String(error.message) });
      finish(1);
    }),
  onClose: () => finish(0),
  onError: (error) => say({ error: String(error.message) }),
});
