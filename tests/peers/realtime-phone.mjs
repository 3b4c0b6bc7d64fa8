// A phone's end of the encrypted UDP pointer channel, written from the protocol alone: HKDF-SHA256
// keys from the control key salted with the session, "RPU1" headers as authenticated data and
// ChaCha20-Poly1305 bodies under nonce = prefix (4 bytes) + packet number (8 bytes), big-endian.
//
// Usage: node realtime-phone.mjs '<json>'
//   { "keyHex": "<32 bytes>", "sessionID": "<decimal>", "noncePrefix": 1234,
//     "vector": true, "motions"?: [1, 2] }  → prints the derived keys and sealed datagrams (one motion
//     datagram per number in "motions"), sends nothing
//   { ..., "port": 1234, "sockets": 1,
//     "steps": [ { "motion": 5, "socket"?: 0 }, { "probe": 1 }, { "raw": "<hex>" },
//                { "tamper": { "motion": 7, "byte": 30 } }, { "burst": { "from": 1, "count": 40 } },
//                { "garbage": 1500 }, { "wait": 50 } ] }
// A burst with "paced": true pauses as "garbage" does.
// "localPort" binds the first socket to that port, so a later run can speak as the same peer.
// A motion body is "RPTR", then zeros, with the packet number in its last 8 bytes so the receiver's
// deliveries can be matched to what was sent. Prints one JSON object per line.
import crypto from 'node:crypto';
import dgram from 'node:dgram';

const options = JSON.parse(process.argv[2]);
const print = (event) => process.stdout.write(JSON.stringify(event) + '\n');
setTimeout(() => { print({ event: 'error', message: 'phone timed out' }); process.exit(2); }, options.timeoutMs ?? 15000).unref();

const MOTION_LABEL = 'quillon.pointer.udp.motion';
const PROBE_LABEL = 'quillon.pointer.udp.cadence.key';
const keyMaterial = Buffer.from(options.keyHex, 'hex');
const sessionID = BigInt(options.sessionID);
const salt = Buffer.alloc(8);
salt.writeBigUInt64BE(sessionID);
const derive = (label) => Buffer.from(crypto.hkdfSync('sha256', keyMaterial, salt, Buffer.from(label, 'ascii'), 32));
const motionKey = derive(MOTION_LABEL);
const probeKey = derive(PROBE_LABEL);

const seal = (kind, packetNumber, body, key) => {
  const header = Buffer.alloc(24);
  header.write('RPU1', 0, 'ascii');
  header.writeUInt8(1, 4);
  header.writeUInt8(kind, 5);
  header.writeUInt16BE(0, 6);
  header.writeBigUInt64BE(sessionID, 8);
  header.writeBigUInt64BE(BigInt(packetNumber), 16);
  const nonce = Buffer.alloc(12);
  nonce.writeUInt32BE(options.noncePrefix >>> 0, 0);
  nonce.writeBigUInt64BE(BigInt(packetNumber), 4);
  const cipher = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  cipher.setAAD(header, { plaintextLength: body.length });
  const ciphertext = Buffer.concat([cipher.update(body), cipher.final()]);
  return Buffer.concat([header, ciphertext, cipher.getAuthTag()]);
};
const motionBody = (packetNumber) => {
  const body = Buffer.alloc(52);
  body.write('RPTR', 0, 'ascii');
  body.writeBigUInt64BE(BigInt(packetNumber), 44);
  return body;
};
const probeBody = () => {
  const body = Buffer.alloc(16);
  body.writeUInt32BE(7, 0);
  body.writeUInt16BE(1, 4);
  body.writeBigUInt64BE(123456789n, 8);
  return body;
};
const motion = (n) => seal(1, n, motionBody(n), motionKey);
const probe = (n) => seal(2, n, probeBody(), probeKey);

if (options.vector) {
  print({
    event: 'vector',
    motionKey: motionKey.toString('hex'),
    probeKey: probeKey.toString('hex'),
    motion: motion(options.packetNumber ?? 1).toString('hex'),
    probe: probe(options.packetNumber ?? 1).toString('hex'),
    motions: (options.motions ?? []).map((n) => motion(n).toString('hex')),
  });
  print({ event: 'done' });
  process.exit(0);
}

const sockets = [];
for (let index = 0; index < (options.sockets ?? 1); ++index) {
  const socket = dgram.createSocket('udp4');
  const localPort = index === 0 ? options.localPort ?? 0 : 0;
  await new Promise((resolve) => socket.bind(localPort, '127.0.0.1', resolve));
  print({ event: 'socket', index, port: socket.address().port });
  sockets.push(socket);
}
const send = (socket, bytes) =>
  new Promise((resolve, reject) => socket.send(bytes, options.port, '127.0.0.1', (error) => (error ? reject(error) : resolve())));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

for (const step of options.steps ?? []) {
  const socket = sockets[step.socket ?? 0];
  if (step.motion !== undefined) await send(socket, motion(step.motion));
  else if (step.probe !== undefined) await send(socket, probe(step.probe));
  else if (step.raw !== undefined) await send(socket, Buffer.from(step.raw, 'hex'));
  else if (step.tamper !== undefined) {
    const bytes = motion(step.tamper.motion);
    bytes[step.tamper.byte] ^= 0x01;
    await send(socket, bytes);
  } else if (step.burst !== undefined) {
    for (let n = step.burst.from; n < step.burst.from + step.burst.count; ++n) {
      await send(socket, motion(n));
      if (step.burst.paced && n % 50 === 49) await sleep(1);
    }
  } else if (step.garbage !== undefined) {
    // Paced a little so that the receiver's socket buffer, not its checks, never decides what is lost.
    for (let n = 0; n < step.garbage; ++n) {
      await send(socket, Buffer.from('not a datagram'));
      if (n % 50 === 49) await sleep(1);
    }
  } else if (step.wait !== undefined) await sleep(step.wait);
  print({ event: 'step', index: sockets.indexOf(socket) });
}
for (const socket of sockets) socket.close();
print({ event: 'done' });
process.exit(0);
