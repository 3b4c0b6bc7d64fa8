// Paired phones that measure signed "ping" round trips: first one phone alone, one command at a
// time, then every phone at once, each with one command in flight.
//
// Usage: node command-bench-phone.mjs '<json>'
//   { "port": 1234, "macDeviceID": "...", "latencyCommands": 2000, "throughputCommands": 2000,
//     "phones": [ { "identity": "device:...", "keyHex": "...", "deviceID": "..." }, ... ] }
// Prints: ready, latency { samplesMs }, throughput { commands, seconds }, error, done.
import crypto from 'node:crypto';
import { hmac, makePrinter, openChannel } from './phone-channel.mjs';

const options = JSON.parse(process.argv[2]);
const { print, finish } = makePrinter(options.timeoutMs ?? 600000);

const HELLO_WORD = 'quillon_hello';

const connectPhone = (phone) =>
  new Promise((resolve, reject) => {
    const channel = openChannel({
      port: options.port,
      identity: phone.identity,
      keyHex: phone.keyHex,
      onOpen: async () => {
        const record = {
          protocolVersion: 2,
          deviceID: phone.deviceID,
          targetDeviceID: options.macDeviceID,
          deviceName: 'Bench phone',
          nonce: crypto.randomUUID(),
          timestampMilliseconds: Date.now(),
        };
        record.signature = hmac(phone.keyHex, [HELLO_WORD, record.protocolVersion, record.deviceID,
          record.targetDeviceID, record.deviceName, record.nonce, record.timestampMilliseconds].join('|'));
        channel.sendEnvelope('hello', record);
        const reply = await channel.readEnvelope();
        if (reply?.record?.ok) resolve({ phone, channel });
        else reject(new Error(`hello refused for ${phone.deviceID}`));
      },
      onClose: () => reject(new Error(`connection of ${phone.deviceID} closed`)),
      onError: (error) => reject(error),
    });
  });

const ping = async ({ phone, channel }) => {
  const record = {
    action: 'ping',
    timestamp: Date.now() / 1000,
    deviceId: phone.deviceID,
    protocolVersion: '2.0',
    messageId: crypto.randomUUID(),
  };
  record.signature = hmac(phone.keyHex, `${record.action}|${Math.trunc(record.timestamp)}|${record.deviceId}`);
  channel.sendEnvelope('command', record);
  const reply = await channel.readEnvelope();
  if (reply?.kind !== 'result' || reply.record.ok !== true || reply.record.messageId !== record.messageId) {
    throw new Error(`unexpected answer ${JSON.stringify(reply)}`);
  }
};

const run = async () => {
  const phones = await Promise.all(options.phones.map(connectPhone));
  print({ event: 'ready', phones: phones.length });

  const samplesMs = [];
  for (let i = 0; i < options.latencyCommands; i += 1) {
    const started = performance.now();
    await ping(phones[0]);
    samplesMs.push(performance.now() - started);
  }
  print({ event: 'latency', samplesMs });

  const perPhone = Math.ceil(options.throughputCommands / phones.length);
  const started = performance.now();
  await Promise.all(phones.map(async (phone) => {
    for (let i = 0; i < perPhone; i += 1) await ping(phone);
  }));
  const seconds = (performance.now() - started) / 1000;
  print({ event: 'throughput', commands: perPhone * phones.length, seconds });
  for (const { channel } of phones) channel.close();
};

run()
  .then(() => finish(0))
  .catch((error) => {
    print({ event: 'error', message: String(error.message) });
    finish(1);
  });
