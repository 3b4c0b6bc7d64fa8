// A phone's TV-remote app, written from the companion protocol alone: frames over TCP, OPACK
// bodies, TLV8 pairing items, SRP-6a pair-setup with a PIN, X25519/Ed25519 pair-verify and
// ChaCha20-Poly1305 control messages. Only node:crypto and node:net.
//
// Usage: node companion-remote.mjs '<json>'
//   { "port": 1234, "host"?: "127.0.0.1", "localAddress"?: "<source address to connect from>",
//     "delayMs"?: <wait this long before each message, as a phone on a busy network does>,
//     "identifier": "phone-1", "name"?: "Kitchen iPhone",
//     "seedHex": "<32-byte Ed25519 seed of the phone's long-term key>",
//     "hostPublicKeyHex"?: "<the host's long-term key, to check pair-verify against>",
//     "steps": [ { "pairSetup": { "pin": "1234", "wrongProofFirst"?: true, "padA"?: true (with a leading zero byte), "padS"?: true,
//                                 "nameOverride"?: "...", "omitInfo"?: true } },
//                { "pairVerify": {} },
//                { "send": <message>, "wait"?: true },
//                { "sendRaw": { "type": 8, "hex": "..." } } ] }
// A message is JSON: integers encode as OPACK integers, {"$real": n} as a double,
// {"$bytes": "hex"} as a byte string. Decoded messages use the same forms.
// Prints one JSON object per line and exits 0 once every step has run. "verified" carries "ms", the
// time from the start of the connection.
import crypto from 'node:crypto';
import net from 'node:net';

const options = JSON.parse(process.argv[2]);
const print = (value) => process.stdout.write(JSON.stringify(value) + '\n');
const fail = (message) => {
  print({ event: 'failed', message });
  process.exit(1);
};
setTimeout(() => fail('timed out'), options.timeoutMs ?? 20000).unref();

// ---- OPACK ----
const REAL = '$real';
const BYTES = '$bytes';

function opackEncode(value) {
  const out = [];
  const pushLE = (n, width) => {
    let big = BigInt.asUintN(width * 8, BigInt(n));
    for (let i = 0; i < width; i++) {
      out.push(Number(big & 0xffn));
      big >>= 8n;
    }
  };
  const counted = (bytes, inlineBase, tags) => {
    const n = bytes.length;
    if (n <= 32) out.push(inlineBase + n);
    else if (n <= 0xff) { out.push(tags[0]); pushLE(n, 1); }
    else if (n <= 0xffff) { out.push(tags[1]); pushLE(n, 2); }
    else { out.push(tags[2]); pushLE(n, 4); }
    for (const b of bytes) out.push(b);
  };
  const walk = (v) => {
    if (v === true) out.push(0x01);
    else if (v === false) out.push(0x02);
    else if (v === null) out.push(0x04);
    else if (typeof v === 'number' && Number.isInteger(v)) {
      if (v >= -1 && v <= 39) out.push(v + 8);
      else if (v >= -128 && v <= 127) { out.push(0x30); pushLE(v, 1); }
      else if (v >= -32768 && v <= 32767) { out.push(0x31); pushLE(v, 2); }
      else if (v >= -2147483648 && v <= 2147483647) { out.push(0x32); pushLE(v, 4); }
      else { out.push(0x33); pushLE(v, 8); }
    } else if (typeof v === 'number' || (v && typeof v === 'object' && REAL in v)) {
      const n = typeof v === 'number' ? v : (v[REAL] === 'NaN' ? NaN : v[REAL]);
      const b = Buffer.alloc(8);
      b.writeDoubleLE(n);
      out.push(0x36, ...b);
    } else if (typeof v === 'string') {
      counted(Buffer.from(v, 'utf8'), 0x40, [0x61, 0x62, 0x64]);
    } else if (v && typeof v === 'object' && BYTES in v) {
      counted(Buffer.from(v[BYTES], 'hex'), 0x70, [0x91, 0x92, 0x93]);
    } else if (Array.isArray(v)) {
      out.push(v.length < 15 ? 0xd0 + v.length : 0xdf);
      v.forEach(walk);
      if (v.length >= 15) out.push(0x03);
    } else {
      const keys = Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
      out.push(keys.length < 15 ? 0xe0 + keys.length : 0xef);
      for (const k of keys) { walk(k); walk(v[k]); }
      if (keys.length >= 15) out.push(0x03);
    }
  };
  walk(value);
  return Buffer.from(out);
}

function opackDecode(buffer) {
  let pos = 0;
  const table = [];
  const need = (n) => { if (pos + n > buffer.length) throw new Error('truncated OPACK'); };
  const readLE = (width) => {
    need(width);
    let n = 0n;
    for (let i = width - 1; i >= 0; i--) n = (n << 8n) | BigInt(buffer[pos + i]);
    pos += width;
    return n;
  };
  const keep = (v) => { table.push(v); return v; };
  const value = () => {
    need(1);
    const tag = buffer[pos++];
    if (tag === 0x01) return true;
    if (tag === 0x02) return false;
    if (tag === 0x04) return null;
    if (tag >= 0x07 && tag <= 0x2f) return tag - 8;
    if (tag >= 0x30 && tag <= 0x33) {
      const width = 1 << (tag - 0x30);
      const n = Number(BigInt.asIntN(width * 8, readLE(width)));
      return n >= -1 && n <= 39 ? n : keep(n);
    }
    if (tag === 0x35) { need(4); const n = buffer.readFloatLE(pos); pos += 4; return keep({ [REAL]: n }); }
    if (tag === 0x36) { need(8); const n = buffer.readDoubleLE(pos); pos += 8; return keep({ [REAL]: n }); }
    const text = (n) => { need(n); const s = buffer.subarray(pos, pos + n).toString('utf8'); pos += n; return n ? keep(s) : s; };
    const bytes = (n) => { need(n); const s = buffer.subarray(pos, pos + n).toString('hex'); pos += n; return n ? keep({ [BYTES]: s }) : { [BYTES]: s }; };
    if (tag >= 0x40 && tag <= 0x60) return text(tag - 0x40);
    if (tag >= 0x61 && tag <= 0x64) return text(Number(readLE(tag - 0x60)));
    if (tag >= 0x70 && tag <= 0x90) return bytes(tag - 0x70);
    if (tag >= 0x91 && tag <= 0x94) return bytes(Number(readLE(1 << (tag - 0x91))));
    if (tag >= 0xa0 && tag <= 0xc0) return table[tag - 0xa0];
    if (tag >= 0xc1 && tag <= 0xc4) return table[Number(readLE(tag - 0xc0))];
    if (tag >= 0xd0 && tag <= 0xdf) {
      const list = [];
      if (tag === 0xdf) { while (buffer[pos] !== 0x03) list.push(value()); pos++; }
      else for (let i = 0; i < tag - 0xd0; i++) list.push(value());
      return list;
    }
    if (tag >= 0xe0 && tag <= 0xef) {
      const dict = {};
      const entry = () => { const k = value(); dict[k] = value(); };
      if (tag === 0xef) { while (buffer[pos] !== 0x03) entry(); pos++; }
      else for (let i = 0; i < tag - 0xe0; i++) entry();
      return dict;
    }
    throw new Error(`unknown OPACK tag ${tag}`);
  };
  const result = value();
  if (pos !== buffer.length) throw new Error('trailing OPACK bytes');
  return result;
}

// ---- TLV8 ----
function tlvEncode(items) {
  const out = [];
  for (const [type, value] of items) {
    const bytes = Buffer.from(value);
    if (bytes.length === 0) out.push(type, 0);
    for (let i = 0; i < bytes.length; i += 255) {
      const chunk = bytes.subarray(i, i + 255);
      out.push(type, chunk.length, ...chunk);
    }
  }
  return Buffer.from(out);
}

function tlvDecode(buffer) {
  const items = new Map();
  let pos = 0;
  while (pos < buffer.length) {
    const type = buffer[pos];
    const length = buffer[pos + 1];
    const value = buffer.subarray(pos + 2, pos + 2 + length);
    items.set(type, Buffer.concat([items.get(type) ?? Buffer.alloc(0), value]));
    pos += 2 + length;
  }
  return items;
}

// ---- crypto ----
const sha512 = (...parts) => crypto.createHash('sha512').update(Buffer.concat(parts.map((p) => Buffer.from(p)))).digest();
const hkdf = (ikm, salt, info) => Buffer.from(crypto.hkdfSync('sha512', ikm, Buffer.from(salt), Buffer.from(info), 32));
const labelNonce = (label) => Buffer.concat([Buffer.alloc(12 - label.length), Buffer.from(label)]);
const counterNonce = (n) => { const b = Buffer.alloc(12); b.writeBigUInt64LE(BigInt(n)); return b; };

function seal(key, nonce, plaintext, aad) {
  const cipher = crypto.createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  if (aad) cipher.setAAD(aad, { plaintextLength: plaintext.length });
  return Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
}

function open(key, nonce, box, aad) {
  const decipher = crypto.createDecipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  decipher.setAuthTag(box.subarray(box.length - 16));
  if (aad) decipher.setAAD(aad, { plaintextLength: box.length - 16 });
  return Buffer.concat([decipher.update(box.subarray(0, box.length - 16)), decipher.final()]);
}

const ED_PKCS8 = Buffer.from('302e020100300506032b657004220420', 'hex');
const ED_SPKI = Buffer.from('302a300506032b6570032100', 'hex');
const X_SPKI = Buffer.from('302a300506032b656e032100', 'hex');
const edPrivate = (seed) => crypto.createPrivateKey({ key: Buffer.concat([ED_PKCS8, seed]), format: 'der', type: 'pkcs8' });
const edPublicRaw = (key) => crypto.createPublicKey(key).export({ format: 'der', type: 'spki' }).subarray(-32);
const edPublic = (raw) => crypto.createPublicKey({ key: Buffer.concat([ED_SPKI, raw]), format: 'der', type: 'spki' });
const edSign = (key, message) => crypto.sign(null, message, key);
const edVerify = (raw, message, signature) => crypto.verify(null, message, edPublic(raw), signature);

// ---- SRP-6a (3072-bit group, generator 5, SHA-512) ----
const N = BigInt('0x' + crypto.getDiffieHellman('modp15').getPrime('hex'));
const g = 5n;
const toBig = (bytes) => BigInt('0x' + (Buffer.from(bytes).toString('hex') || '0'));
const toBytes = (n) => { let hex = n.toString(16); if (hex.length % 2) hex = '0' + hex; return Buffer.from(hex, 'hex'); };
const pad = (bytes) => Buffer.concat([Buffer.alloc(Math.max(0, 384 - bytes.length)), bytes]);
const modPow = (base, exponent, modulus) => {
  let result = 1n;
  base %= modulus;
  while (exponent > 0n) {
    if (exponent & 1n) result = (result * base) % modulus;
    base = (base * base) % modulus;
    exponent >>= 1n;
  }
  return result;
};

function srpClient(pin, salt, serverPublic, form) {
  let a = toBig(crypto.randomBytes(32));
  let publicA = modPow(g, a, N);
  // To hash a padded A that differs from the minimal one, step to an A with a leading zero byte
  // (one in 256 does): each step is one multiplication.
  while (form.padA && publicA >= 1n << 3064n) {
    a += 1n;
    publicA = (publicA * g) % N;
  }
  const A = toBytes(publicA);
  const B = Buffer.from(serverPublic);
  const k = toBig(sha512(toBytes(N), pad(toBytes(g))));
  const u = toBig(sha512(pad(A), pad(B)));
  const x = toBig(sha512(salt, sha512(Buffer.from(`Pair-Setup:${pin}`))));
  const gx = modPow(g, x, N);
  const base = (((toBig(B) - k * gx) % N) + N) % N;
  const S = toBytes(modPow(base, a + u * x, N));
  const K = sha512(form.padS ? pad(S) : S);
  const hN = sha512(toBytes(N));
  const hg = sha512(toBytes(g));
  const xor = toBytes(toBig(hN) ^ toBig(hg));
  const sentA = form.padA ? pad(A) : A;
  const M1 = sha512(xor, sha512(Buffer.from('Pair-Setup')), salt, sentA, B, K);
  const expectedM2 = sha512(A, M1, K);
  return { A: sentA, M1, K, expectedM2 };
}

// ---- the connection ----
const connectedAt = performance.now();
const socket = net.connect({ host: options.host ?? '127.0.0.1', port: options.port,
                             ...(options.localAddress ? { localAddress: options.localAddress } : {}) });
const connected = new Promise((resolve) => { socket.once('connect', resolve); socket.once('close', resolve); });
// Waits before each message the remote sends, counted from when the connection is up.
const pace = async () => {
  await connected;
  if (options.delayMs) await new Promise((resolve) => setTimeout(resolve, options.delayMs));
};
let received = Buffer.alloc(0);
const waiting = [];
const frames = [];
socket.on('data', (chunk) => {
  received = Buffer.concat([received, chunk]);
  while (received.length >= 4) {
    const length = received.readUIntBE(1, 3);
    if (received.length < 4 + length) break;
    frames.push({ type: received[0], body: received.subarray(4, 4 + length) });
    received = received.subarray(4 + length);
  }
  while (waiting.length && frames.length) waiting.shift().resolve(frames.shift());
});
socket.on('close', () => { while (waiting.length) waiting.shift().resolve(null); print({ event: 'closed' }); });
socket.on('error', (error) => print({ event: 'error', message: String(error.message) }));

// The quiet timer is dropped once a frame comes, so a run ends as soon as its steps are done.
const nextFrame = (quietMs) =>
  new Promise((resolve) => {
    if (frames.length) return resolve(frames.shift());
    let timer = null;
    const entry = { resolve: (frame) => { if (timer) clearTimeout(timer); resolve(frame); } };
    waiting.push(entry);
    if (quietMs) timer = setTimeout(() => { const i = waiting.indexOf(entry); if (i >= 0) { waiting.splice(i, 1); resolve(null); } }, quietMs);
  });

const sendFrame = (type, body) => {
  const header = Buffer.from([type, (body.length >> 16) & 0xff, (body.length >> 8) & 0xff, body.length & 0xff]);
  socket.write(Buffer.concat([header, body]));
};
const sendPairing = (type, items, extra = {}) => sendFrame(type, opackEncode({ _pd: { [BYTES]: tlvEncode(items).toString('hex') }, ...extra }));
const pairingItems = (frame) => {
  const body = opackDecode(frame.body);
  return { items: tlvDecode(Buffer.from(body._pd[BYTES], 'hex')), body };
};

const seed = Buffer.from(options.seedHex, 'hex');
const longTermKey = edPrivate(seed);
const longTermPublic = edPublicRaw(longTermKey);
const identifier = Buffer.from(options.identifier, 'utf8');
let hostPublicKey = options.hostPublicKeyHex ? Buffer.from(options.hostPublicKeyHex, 'hex') : null;
let session = null;

async function pairSetup(step) {
  await pace();
  sendPairing(3, [[0, [0]], [6, [1]]], { _pwTy: 1 });
  const m2 = await nextFrame(1500);
  if (!m2) return print({ event: 'pairSetupRefused', at: 'M1' });
  const { items, body } = pairingItems(m2);
  print({ event: 'M2', frameType: m2.type, itemOrder: [...items.keys()], passwordType: body._pwTy ?? null });
  const salt = items.get(2);
  const srp = srpClient(step.pin, salt, items.get(3), step);
  if (step.wrongProofFirst) {
    const wrong = Buffer.from(srp.M1);
    wrong[0] ^= 1;
    await pace();
    sendPairing(4, [[6, [3]], [3, srp.A], [4, wrong]]);
    const answer = await nextFrame(500);
    print({ event: 'wrongProofAnswered', answered: answer !== null });
  }
  await pace();
  sendPairing(4, [[6, [3]], [3, srp.A], [4, srp.M1]]);
  const m4 = await nextFrame(1500);
  if (!m4) return print({ event: 'pairSetupRefused', at: 'M3' });
  const m4Items = pairingItems(m4).items;
  const serverProofMatches = Buffer.compare(m4Items.get(4), srp.expectedM2) === 0;
  print({ event: 'M4', serverProofMatches });

  const encryptKey = hkdf(srp.K, 'Pair-Setup-Encrypt-Salt', 'Pair-Setup-Encrypt-Info');
  const controllerX = hkdf(srp.K, 'Pair-Setup-Controller-Sign-Salt', 'Pair-Setup-Controller-Sign-Info');
  const signature = edSign(longTermKey, Buffer.concat([controllerX, identifier, longTermPublic]));
  const sub = [[1, identifier], [3, longTermPublic], [10, signature]];
  if (!step.omitInfo) sub.push([17, opackEncode({ name: step.nameOverride ?? options.name ?? 'Test iPhone', model: 'iPhone15,2' })]);
  await pace();
  sendPairing(4, [[6, [5]], [5, seal(encryptKey, labelNonce('PS-Msg05'), tlvEncode(sub))]]);
  const m6 = await nextFrame(1500);
  if (!m6) return print({ event: 'pairSetupRefused', at: 'M5' });
  const m6Items = pairingItems(m6).items;
  const plain = tlvDecode(open(encryptKey, labelNonce('PS-Msg06'), m6Items.get(5)));
  const hostId = plain.get(1);
  hostPublicKey = plain.get(3);
  const accessoryX = hkdf(srp.K, 'Pair-Setup-Accessory-Sign-Salt', 'Pair-Setup-Accessory-Sign-Info');
  const hostSignatureValid = edVerify(hostPublicKey, Buffer.concat([accessoryX, hostId, hostPublicKey]), plain.get(10));
  const info = opackDecode(plain.get(17));
  print({ event: 'paired', serverProofMatches, hostSignatureValid, hostIdentifier: hostId.toString('utf8'),
          hostPublicKeyHex: hostPublicKey.toString('hex'), info });
}


async function pairVerify() {
  const ephemeral = crypto.generateKeyPairSync('x25519');
  const clientPublic = ephemeral.publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  await pace();
  sendPairing(5, [[6, [1]], [3, clientPublic]]);
  const m2 = await nextFrame(1500);
  if (!m2) return print({ event: 'pairVerifyRefused', at: 'M1' });
  const items = pairingItems(m2).items;
  const serverPublic = items.get(3);
  const serverKey = crypto.createPublicKey({ key: Buffer.concat([X_SPKI, serverPublic]), format: 'der', type: 'spki' });
  const shared = crypto.diffieHellman({ privateKey: ephemeral.privateKey, publicKey: serverKey });
  const key = hkdf(shared, 'Pair-Verify-Encrypt-Salt', 'Pair-Verify-Encrypt-Info');
  const plain = tlvDecode(open(key, labelNonce('PV-Msg02'), items.get(5)));
  const hostId = plain.get(1);
  const hostSignatureValid = hostPublicKey
    ? edVerify(hostPublicKey, Buffer.concat([serverPublic, hostId, clientPublic]), plain.get(10))
    : null;
  const signature = edSign(longTermKey, Buffer.concat([clientPublic, identifier, serverPublic]));
  await pace();
  sendPairing(6, [[6, [3]], [5, seal(key, labelNonce('PV-Msg03'), tlvEncode([[1, identifier], [10, signature]]))]]);
  const m4 = await nextFrame(1500);
  if (!m4) return print({ event: 'pairVerifyRefused', at: 'M3', hostSignatureValid });
  const state = pairingItems(m4).items.get(6)[0];
  session = { out: hkdf(shared, '', 'ClientEncrypt-main'), in: hkdf(shared, '', 'ServerEncrypt-main'), sent: 0, opened: 0 };
  print({ event: 'verified', state, hostSignatureValid, ms: performance.now() - connectedAt });
}

function sendMessage(message) {
  const plaintext = opackEncode(message);
  const length = plaintext.length + 16;
  const header = Buffer.from([8, (length >> 16) & 0xff, (length >> 8) & 0xff, length & 0xff]);
  const body = seal(session.out, counterNonce(session.sent++), plaintext, header);
  socket.write(Buffer.concat([header, body]));
}

async function readMessage(quietMs) {
  const frame = await nextFrame(quietMs);
  if (!frame) return null;
  const header = Buffer.from([8, (frame.body.length >> 16) & 0xff, (frame.body.length >> 8) & 0xff, frame.body.length & 0xff]);
  const value = opackDecode(open(session.in, counterNonce(session.opened++), frame.body, header));
  print({ event: 'message', value });
  return value;
}

// Reads until the response to the request with this transaction number (or silence).
async function readUntilResponse(transaction) {
  for (;;) {
    const value = await readMessage(1500);
    if (!value) return print({ event: 'silence', transaction });
    if (value._t === 3 && value._x === transaction) return;
  }
}

let fenceNumber = 60000;
try {
  for (const step of options.steps) {
    if (step.pairSetup) await pairSetup(step.pairSetup);
    else if (step.pairVerify) await pairVerify();
    else if (step.send) {
      await pace();
      sendMessage(step.send);
      // A request answered in order fences everything sent before it.
      const fence = fenceNumber++;
      sendMessage({ _i: 'FetchAttentionState', _t: 2, _x: fence, _c: {} });
      await readUntilResponse(fence);
    } else if (step.sendRaw) {
      await pace();
      sendFrame(step.sendRaw.type, Buffer.from(step.sendRaw.hex, 'hex'));
    }
  }
} catch (error) {
  fail(String(error.stack ?? error));
}
print({ event: 'done' });
socket.end();
