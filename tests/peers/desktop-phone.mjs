// A paired phone driving the desktop as a user's phone does, written from the protocol alone: one
// connection with its signed hello, then pointer sessions, motion packets as WebSocket binary
// frames, pointer events, keys and dictation, in the order given.
//
// Usage: node desktop-phone.mjs '<json>'
//   { "port": 1234, "phone": <phone JSON from tests/install/pair-phone.mjs>, "timeoutMs"?: 60000,
//     "steps": [
//       { "pointerStart": { "untilOkMs"?: 20000 } },   (repeated every 300 ms until it succeeds;
//                                                        with 0 tried once, its refusal taken)
//       { "motion": { "gesture": 1, "sequence": 1, "x": 0, "y": 0, "phase": 0, "buttons"?: 0 } },
//       { "pointer": { "action": "pointer_click", "payload": { "b": "left", "c": 1 }, "reply"?: true } },
//       { "command": { "action": "send_key", "value": "k" } },
//       { "dictate": "text" },                          (voice_input_start, then voice_input_commit)
//       { "touch": "/path" }, { "awaitFile": "/path" }, { "wait": 200 } ] }
// "touch" and "awaitFile" let the test act between two steps.
// Pointer payloads get the session's "s", a rising "q", its realtime token "t" and the time "a".
// Prints one JSON object per line: result (action, ok, error), motion, done, error.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { makePrinter, openChannel, resultOf, sayPairedHello, signedCommand } from './phone-channel.mjs';

const options = JSON.parse(process.argv[2]);
const { phone } = options;
const { print, finish } = makePrinter(options.timeoutMs ?? 60000);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const session = { id: BigInt(1 + crypto.randomInt(1 << 30)), token: undefined, sequence: 0 };

const motionPacket = ({ gesture, sequence, x, y, phase, buttons = 0 }) => {
  const packet = Buffer.alloc(52);
  packet.write('RPTR', 0, 'ascii');
  packet.writeUInt8(1, 4);
  packet.writeUInt8(1, 5);
  packet.writeBigUInt64BE(session.id, 8);
  packet.writeUInt32BE(gesture, 16);
  packet.writeUInt32BE(sequence, 20);
  packet.writeBigUInt64BE(BigInt(Math.trunc(performance.now() * 1000)), 24);
  packet.writeDoubleBE(x, 32);
  packet.writeDoubleBE(y, 40);
  packet.writeUInt16BE(buttons, 48);
  packet.writeUInt8(phase, 50);
  return packet;
};

const report = (result, action) =>
  print({ event: 'result', action, ok: result?.ok ?? null, error: result?.error ?? null });

const command = async (channel, action, value, reply = true) => {
  const record = signedCommand(phone, action, value);
  if (!reply) {
    channel.sendEnvelope('command', record);
    return null;
  }
  const result = await resultOf(channel, record);
  if (result === null) throw new Error('connection closed');
  report(result, action);
  return result;
};

const pointerStart = async (channel, { untilOkMs = 20000 }) => {
  const deadline = Date.now() + untilOkMs;
  const start = JSON.stringify({ sessionID: Number(session.id), protocolVersion: 3, motionSpace: 'appAcceleratedV1',
    capabilities: ['binaryMotion52', 'finalCheckpoint', 'latestOnly', 'trackpadActionsV1', 'scrollSnapshotV1'] });
  for (;;) {
    const result = await command(channel, 'pointer_session_start', start);
    if (result.ok) {
      session.token = result.data?.pointerSession?.realtimeToken;
      return;
    }
    if (untilOkMs === 0) return;
    if (Date.now() > deadline) throw new Error(`no pointer session: ${result.error}`);
    await sleep(300);
  }
};

const pointer = async (channel, { action, payload = {}, reply = true }) => {
  session.sequence += 1;
  const full = { s: Number(session.id), q: session.sequence, ...payload };
  if (session.token !== undefined) full.t = session.token;
  full.a = Date.now();
  return command(channel, action, JSON.stringify(full), reply);
};

const dictate = async (channel, text) => {
  const sessionID = crypto.randomUUID();
  const started = await command(channel, 'voice_input_start', JSON.stringify({ sessionID }));
  if (!started.ok) return;
  await command(channel, 'voice_input_commit',
    JSON.stringify({ sessionID, revision: 1, text, commitID: crypto.randomUUID() }));
};

const awaitFile = async (path) => {
  while (!fs.existsSync(path)) await sleep(20);
};

const run = async (channel) => {
  await sayPairedHello(channel, phone, 'Desktop test phone');
  for (const step of options.steps) {
    if (step.pointerStart) await pointerStart(channel, step.pointerStart);
    else if (step.motion) {
      channel.ws.send(motionPacket(step.motion), { binary: true });
      print({ event: 'motion', ...step.motion });
    } else if (step.pointer) await pointer(channel, step.pointer);
    else if (step.command) await command(channel, step.command.action, step.command.value);
    else if (step.dictate !== undefined) await dictate(channel, step.dictate);
    else if (step.touch) fs.writeFileSync(step.touch, '');
    else if (step.awaitFile) await awaitFile(step.awaitFile);
    else if (step.wait) await sleep(step.wait);
  }
  channel.close();
};

openChannel({
  port: options.port,
  identity: phone.identity,
  keyHex: phone.keyHex,
  onOpen: (channel) =>
    run(channel).catch((error) => {
      print({ event: 'error', message: String(error.message) });
      finish(1);
    }),
  onClose: () => finish(0),
  onError: (error) => print({ event: 'error', message: String(error.message) }),
});
