// The phone's side of one Secure Control connection, written from the protocol alone: TLS 1.2 with
// a pre-shared key, WebSocket 13 with the control subprotocol, and JSON envelopes whose payload is
// the base64 of a JSON record.
import crypto from 'node:crypto';
import tls from 'node:tls';
import WebSocket from 'ws';

export const hmac = (keyHex, text) =>
  crypto.createHmac('sha256', Buffer.from(keyHex, 'hex')).update(text, 'utf8').digest('base64');

// The text a command's bound signature covers: every field base64-encoded ("~" when absent), the
// timestamp as the decimal bits of the double.
export const boundText = (record) => {
  const bits = Buffer.alloc(8);
  bits.writeDoubleLE(record.timestamp);
  const field = (text) => (text === undefined ? '~' : Buffer.from(String(text), 'utf8').toString('base64'));
  return ['quillon_cb', field(record.protocolVersion), field(record.action), field(record.value),
    field(bits.readBigUInt64LE().toString()), field(record.deviceId), field(record.messageId)].join('|');
};

export const makePrinter = (timeoutMs) => {
  const print = (event) => process.stdout.write(JSON.stringify(event) + '\n');
  // A pipe's writes are queued once the reader falls behind (a long line of samples on a loaded
  // machine); leaving before they are written would lose the report, so exit once they are out.
  const finish = (code) => {
    print({ event: 'done' });
    process.stdout.write('', () => process.exit(code));
  };
  setTimeout(() => {
    print({ event: 'error', message: 'phone timed out' });
    finish(2);
  }, timeoutMs ?? 10000).unref();
  return { print, finish };
};

// Opens a connection under `identity` with the pre-shared key `keyHex`. `onOpen` runs once the
// WebSocket is up; `onClose` runs once with the close code. Messages are queued for `read`.
// `host` and `localAddress` default to loopback and the system's choice.
export const openChannel = ({ port, host = '127.0.0.1', localAddress, identity, keyHex, onOpen, onClose, onError }) => {
  const socket = tls.connect({
    host,
    port,
    localAddress,
    minVersion: 'TLSv1.2',
    maxVersion: 'TLSv1.2',
    ciphers: 'PSK-AES128-GCM-SHA256',
    checkServerIdentity: () => undefined,
    pskCallback: () => ({ identity, psk: Buffer.from(keyHex, 'hex') }),
  });
  socket.on('error', (error) => onError?.(error));

  const ws = new WebSocket(`ws://${host.includes(':') ? `[${host}]` : host}:${port}/`, ['quillon.control.v2'], {
    createConnection: () => socket,
    perMessageDeflate: false,
    handshakeTimeout: 5000,
  });

  const inbox = [];
  let waiter = null;
  const channel = { ws, closed: false, closeCode: null };
  const deliver = (value) => {
    if (waiter) {
      const resolve = waiter;
      waiter = null;
      resolve(value);
    } else if (value !== null) {
      inbox.push(value);
    }
  };
  const nextMessage = () =>
    new Promise((resolve) => {
      if (inbox.length > 0) return resolve(inbox.shift());
      if (channel.closed) return resolve(null);
      waiter = resolve;
    });

  channel.sendEnvelope = (kind, record) => {
    const payload = Buffer.from(JSON.stringify(record), 'utf8').toString('base64');
    ws.send(Buffer.from(JSON.stringify({ kind, payload }), 'utf8'), { binary: true });
  };
  channel.sendText = (text) => ws.send(text, { binary: false });
  // The next envelope, or null once the connection has closed.
  channel.readEnvelope = async () => {
    const data = await nextMessage();
    if (data === null) return null;
    const envelope = JSON.parse(data.toString('utf8'));
    return { kind: envelope.kind, record: JSON.parse(Buffer.from(envelope.payload, 'base64').toString('utf8')) };
  };
  channel.waitClosed = async () => {
    while (!channel.closed) await nextMessage();
  };
  channel.close = () => ws.close(1000);

  ws.on('open', () => onOpen?.(channel));
  ws.on('message', (data) => deliver(data));
  ws.on('unexpected-response', (request, response) => onError?.(new Error(`HTTP ${response.statusCode}`)));
  ws.on('error', (error) => onError?.(error));
  ws.on('close', (code) => {
    channel.closed = true;
    channel.closeCode = code;
    deliver(null);
    onClose?.(code);
  });
  return channel;
};

// What a paired phone sends first on a connection: its hello signed with its control key, with the
// command proof a current phone adds. Resolves to the answer's record; throws when it was refused.
export const sayPairedHello = async (channel, phone, deviceName) => {
  const hello = { protocolVersion: 2, deviceID: phone.deviceID, targetDeviceID: phone.macDeviceID, deviceName,
    nonce: crypto.randomUUID(), timestampMilliseconds: Date.now() };
  const signingText = ['quillon_hello', hello.protocolVersion, hello.deviceID, hello.targetDeviceID, hello.deviceName,
    hello.nonce, hello.timestampMilliseconds].join('|');
  hello.signature = hmac(phone.keyHex, signingText);
  hello.commandProof = hmac(phone.keyHex, `quillon_cmdproof|${signingText}`);
  channel.sendEnvelope('hello', hello);
  const answer = await channel.readEnvelope();
  if (!answer?.record?.ok) throw new Error(`hello refused: ${JSON.stringify(answer?.record ?? null)}`);
  return answer.record;
};

// A command of a paired phone, signed (and bound) with its control key.
export const signedCommand = (phone, action, value) => {
  const record = { action, timestamp: Date.now() / 1000, deviceId: phone.deviceID, protocolVersion: '2.0',
    messageId: crypto.randomUUID() };
  if (value !== undefined) record.value = value;
  const valuePart = value === undefined ? '' : `${value}|`;
  record.signature = hmac(phone.keyHex, `${record.action}|${valuePart}${Math.trunc(record.timestamp)}|${record.deviceId}`);
  record.boundSignature = hmac(phone.keyHex, boundText(record));
  return record;
};

// Sends `record` and resolves to the result that answers it (other envelopes, such as status
// pushes, are passed over); null when the connection closed first.
export const resultOf = async (channel, record) => {
  channel.sendEnvelope('command', record);
  for (;;) {
    const reply = await channel.readEnvelope();
    if (reply === null) return null;
    if (reply.kind === 'result' && reply.record.messageId === record.messageId) return reply.record;
  }
};
