// Paired phones that measure signed "ping" round trips against the application and, alternating
// with it in the same run, against a bare echo server that sends every message straight back.
// Both are driven by the same code with the same signed message, so their figures compare.
//
// Usage: node command-bench-phone.mjs '<json>'
//   { "port": 1234, "echoPort": 1235, "macDeviceID": "...", "rounds": 10,
//     "latencyCommands": 2000, "throughputCommands": 8000,
//     "cpu": { "repeats": 4, "blockPerPhone": 32, "levelsPerPhone": [0, 128, 512] },
//     "phones": [ { "identity": "device:...", "keyHex": "...", "deviceID": "..." }, ... ],
//     "appIsEcho": false, "paceMicroseconds": 0 }
// Each phone says hello with a command proof and signs every command twice (plain and bound), as a
// current phone does; the message is then the 423 bytes a phone's signed ping takes.
// "paceMicroseconds": the phone works that long (on its own thread, untimed) between an answer and
// its next latency command, to either target, as a phone does that has more to do than ping.
// Prints: ready, latency { target, samplesMs, phone { runMs, waitMs } }, throughput { target, commands, seconds },
//   message { bytes }, error, done. Marks for the application's side are commands whose action is
//   "bench_mark:" followed by the step ("reset", "begin:<label>", "end:<label>"), answered before
//   the next command goes out.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { hmac, makePrinter, openChannel } from './phone-channel.mjs';

const options = JSON.parse(process.argv[2]);
const { print, finish } = makePrinter(options.timeoutMs ?? 900000);

const HELLO_WORD = 'quillon_hello';
const PROOF_WORD = 'quillon_cmdproof';
const BOUND_WORD = 'quillon_cb';

const connect = (port, phone, sayHello) =>
  new Promise((resolve, reject) => {
    const channel = openChannel({
      port,
      identity: phone.identity,
      keyHex: phone.keyHex,
      onOpen: async () => {
        if (!sayHello) return resolve({ phone, channel });
        const record = {
          protocolVersion: 2,
          deviceID: phone.deviceID,
          targetDeviceID: options.macDeviceID,
          deviceName: 'Bench phone',
          nonce: crypto.randomUUID(),
          timestampMilliseconds: Date.now(),
        };
        const signingText = [HELLO_WORD, record.protocolVersion, record.deviceID, record.targetDeviceID,
          record.deviceName, record.nonce, record.timestampMilliseconds].join('|');
        record.signature = hmac(phone.keyHex, signingText);
        // As a current phone does: the proof binds every command on this connection to the bound
        // signature, which the application then checks on each one.
        record.commandProof = hmac(phone.keyHex, `${PROOF_WORD}|${signingText}`);
        channel.sendEnvelope('hello', record);
        const reply = await channel.readEnvelope();
        if (reply?.record?.ok) resolve({ phone, channel });
        else reject(new Error(`hello refused for ${phone.deviceID}`));
      },
      onClose: () => reject(new Error(`connection of ${phone.deviceID} closed`)),
      onError: (error) => reject(error),
    });
  });

// Every field base64-encoded ("~" when absent), the timestamp as the decimal bits of the double.
const boundText = (record) => {
  const bits = Buffer.alloc(8);
  bits.writeDoubleLE(record.timestamp);
  const field = (text) => (text === undefined ? '~' : Buffer.from(String(text), 'utf8').toString('base64'));
  return [BOUND_WORD, field(record.protocolVersion), field(record.action), field(record.value),
    field(bits.readBigUInt64LE().toString()), field(record.deviceId), field(record.messageId)].join('|');
};

const signedCommand = (phone, action, value) => {
  const record = {
    action,
    timestamp: Date.now() / 1000,
    deviceId: phone.deviceID,
    protocolVersion: '2.0',
    messageId: crypto.randomUUID(),
  };
  if (value !== undefined) record.value = value;
  const valuePart = value === undefined ? '' : `${value}|`;
  record.signature = hmac(phone.keyHex,
    `${record.action}|${valuePart}${Math.trunc(record.timestamp)}|${record.deviceId}`);
  record.boundSignature = hmac(phone.keyHex, boundText(record));
  return record;
};

// The application answers with a result; the echo server with the command itself. Either way the
// client builds, signs, sends, reads and decodes one message of the same size.
const command = async ({ phone, channel, echo }, action = 'ping', value = undefined) => {
  const record = signedCommand(phone, action, value);
  channel.sendEnvelope('command', record);
  const reply = await channel.readEnvelope();
  const expectedKind = echo ? 'command' : 'result';
  if (reply?.kind !== expectedKind || reply.record.messageId !== record.messageId ||
      (!echo && reply.record.ok !== true)) {
    throw new Error(`unexpected answer ${JSON.stringify(reply)}`);
  }
};

// The phone's own thread's time on a processor and waiting for one, in ms (Linux only): under
// load a slow answer is mostly the phone waiting to be run again, not the server it talks to.
const ownSchedule = () => {
  try {
    const [run, wait] = fs.readFileSync('/proc/thread-self/schedstat', 'utf8').split(' ').map(Number);
    return { runMs: run / 1e6, waitMs: wait / 1e6 };
  } catch {
    return undefined;
  }
};

// Busy, not asleep: the phone's thread keeps its processor, as it would while building its next
// message, so the server it talks to sleeps that much longer between commands.
const pace = () => {
  const microseconds = options.paceMicroseconds ?? 0;
  if (microseconds <= 0) return;
  const until = performance.now() + microseconds / 1000;
  while (performance.now() < until);
};

const mark = (app, step) => command(app[0], `bench_mark:${step}`);

const inParallel = async (channels, perChannel) => {
  const started = performance.now();
  await Promise.all(channels.map(async (channel) => {
    for (let i = 0; i < perChannel; i += 1) await command(channel);
  }));
  return (performance.now() - started) / 1000;
};

const run = async () => {
  // "appIsEcho": a second echo stands where the application does (the bench's control run), so it
  // gets no hello and answers with the command itself.
  const appIsEcho = options.appIsEcho === true;
  const app = (await Promise.all(options.phones.map((phone) => connect(options.port, phone, !appIsEcho))))
    .map((connection) => ({ ...connection, echo: appIsEcho }));
  const echo = (await Promise.all(options.phones.map((phone) => connect(options.echoPort, phone, false))))
    .map((connection) => ({ ...connection, echo: true }));
  print({ event: 'ready', phones: app.length });
  const sample = signedCommand(options.phones[0], 'ping');
  print({ event: 'message', bytes: JSON.stringify({ kind: 'command',
    payload: Buffer.from(JSON.stringify(sample)).toString('base64') }).length });

  // Latency: one phone, one command at a time; the two servers take turns, each going first in
  // every other round, so a change in the machine's load hits both alike.
  const rounds = options.rounds ?? 10;
  const samples = { app: [], echo: [] };
  const phone = { app: { runMs: 0, waitMs: 0 }, echo: { runMs: 0, waitMs: 0 } };
  const perRound = Math.ceil(options.latencyCommands / rounds);
  const warmUp = Math.min(200, perRound);
  for (const target of [app, echo]) {
    for (let i = 0; i < warmUp; i += 1) {
      await command(target[0]);
      pace();
    }
  }
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 === 0 ? ['app', 'echo'] : ['echo', 'app'];
    for (const name of order) {
      const target = name === 'app' ? app : echo;
      const before = ownSchedule();
      for (let i = 0; i < perRound; i += 1) {
        const started = performance.now();
        await command(target[0]);
        samples[name].push(performance.now() - started);
        pace();
      }
      const after = ownSchedule();
      if (before && after) {
        phone[name].runMs += after.runMs - before.runMs;
        phone[name].waitMs += after.waitMs - before.waitMs;
      }
    }
  }
  for (const target of ['app', 'echo']) {
    print({ event: 'latency', target, samplesMs: samples[target], phone: phone[target] });
  }

  // Throughput: every phone at once, one command in flight each, again in alternating turns.
  const perPhone = Math.ceil(options.throughputCommands / rounds / app.length);
  const totals = { app: 0, echo: 0 };
  for (let round = 0; round < rounds; round += 1) {
    const order = round % 2 === 0 ? ['app', 'echo'] : ['echo', 'app'];
    for (const name of order) totals[name] += await inParallel(name === 'app' ? app : echo, perPhone);
  }
  for (const target of ['app', 'echo']) {
    print({ event: 'throughput', target, commands: perPhone * app.length * rounds, seconds: totals[target] });
  }

  // The application's own CPU per command with a given number of results remembered per phone:
  // forget everything, fill every phone to the level, then measure one block of commands. The
  // levels take turns, so a change in the machine's load hits them alike.
  if (options.cpu) {
    for (let repeat = 0; repeat < options.cpu.repeats; repeat += 1) {
      for (const level of options.cpu.levelsPerPhone) {
        await mark(app, 'reset');
        await inParallel(app, level);
        await mark(app, `begin:${level * app.length}`);
        await inParallel(app, options.cpu.blockPerPhone);
        await mark(app, `end:${level * app.length}`);
      }
    }
  }
  if (options.mixed) await mixedLoad(app, options.mixed);
  for (const connection of [...app, ...echo]) connection.channel.close();
};

// A pointer motion packet as the phone streams it inside the WebSocket: "RPTR", version 1, kind 1
// (motion), then session, gesture, sequence, sender time, cumulative x and y, buttons and phase.
const motionPacket = (sequence) => {
  const packet = Buffer.alloc(52);
  packet.write('RPTR', 0, 'ascii');
  packet.writeUInt8(1, 4);
  packet.writeUInt8(1, 5);
  packet.writeBigUInt64BE(7n, 8);
  packet.writeUInt32BE(1, 16);
  packet.writeUInt32BE(sequence, 20);
  packet.writeBigUInt64BE(BigInt(sequence) * 1000n, 24);
  packet.writeDoubleBE(sequence % 500, 32);
  packet.writeDoubleBE(0, 40);
  packet.writeUInt8(sequence === 0 ? 0 : 1, 50);
  return packet;
};

// The signed ping's round trip on the first phone alone, then again while the other phones load
// the application: the second streams pointer motion between commands of its own, the third asks
// "media_status" over and over. The application's side adds its own load between the marks
// "load:begin" and "load:end" (see the bench).
const mixedLoad = async (app, { pings, motionPerSecond, statusValue }) => {
  const timed = async () => {
    const samples = [];
    for (let i = 0; i < pings; i += 1) {
      const started = performance.now();
      await command(app[0]);
      samples.push(performance.now() - started);
    }
    return samples;
  };
  print({ event: 'mixedLatency', target: 'idle', samplesMs: await timed() });
  await mark(app, 'load:begin');
  let loaded = true;
  // Pointer messages go out as the phone sends them while a finger moves: without waiting for
  // any answer.
  const motion = (async () => {
    let sequence = 0;
    let commands = 0;
    while (loaded) {
      for (let i = 0; i < Math.max(1, motionPerSecond / 100); i += 1) {
        app[1].channel.ws.send(motionPacket(sequence), { binary: true });
        sequence += 1;
      }
      app[1].channel.sendEnvelope('command', signedCommand(app[1].phone, 'pointer_move',
        JSON.stringify({ dx: 1, dy: 0 })));
      commands += 1;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return { packets: sequence, commands };
  })();
  const status = (async () => {
    let replies = 0;
    while (loaded) {
      await command(app[2], 'media_status', statusValue);
      replies += 1;
    }
    return replies;
  })();
  const samples = await timed();
  loaded = false;
  const [motionSent, statusReplies] = await Promise.all([motion, status]);
  await mark(app, 'load:end');
  print({ event: 'mixedLatency', target: 'mixed', samplesMs: samples, motion: motionSent, statusReplies });
};

run()
  .then(() => finish(0))
  .catch((error) => {
    print({ event: 'error', message: String(error.message) });
    finish(1);
  });
