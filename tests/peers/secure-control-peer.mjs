// A phone-side peer for the Secure Control channel, written from the protocol alone:
// TCP, TLS 1.2 with a pre-shared key (PSK-AES128-GCM-SHA256), then WebSocket 13.
//
// Usage: node secure-control-peer.mjs '<json>'
//   { "port": 1234, "identity": "device:...", "keyHex": "00ff...",
//     "protocols": ["quillon.control.v2"] | [],
//     "messages": [ { "binary": true, "size": 16 } | { "text": "hello" } ],
//     "waitForReplies": true }
// Prints one JSON object per line: tls, open, message, unexpected-response, close, error, done.
import tls from 'node:tls';
import WebSocket from 'ws';

const options = JSON.parse(process.argv[2]);
const print = (event) => process.stdout.write(JSON.stringify(event) + '\n');
// Exit once the report is written: a loaded reader may leave a pipe's writes queued.
const finish = (code) => {
  print({ event: 'done' });
  process.stdout.write('', () => process.exit(code));
};
setTimeout(() => {
  print({ event: 'error', message: 'peer timed out' });
  finish(2);
}, options.timeoutMs ?? 8000).unref();

const socket = tls.connect({
  host: '127.0.0.1',
  port: options.port,
  minVersion: 'TLSv1.2',
  maxVersion: 'TLSv1.2',
  ciphers: 'PSK-AES128-GCM-SHA256',
  checkServerIdentity: () => undefined,
  pskCallback: () => ({ identity: options.identity, psk: Buffer.from(options.keyHex, 'hex') }),
});
socket.on('secureConnect', () => print({ event: 'tls', cipher: socket.getCipher().standardName, version: socket.getProtocol() }));
socket.on('error', (error) => {
  print({ event: 'error', message: String(error.message) });
  finish(1);
});

const protocols = options.protocols ?? [];
const ws = new WebSocket(`ws://127.0.0.1:${options.port}/`, protocols, {
  createConnection: () => socket,
  perMessageDeflate: false,
  handshakeTimeout: 5000,
});

const pending = [...(options.messages ?? [])];
let awaitingReply = false;
const sendNext = () => {
  const next = pending.shift();
  if (!next) {
    ws.close(1000);
    return;
  }
  if (next.text !== undefined) {
    ws.send(next.text, { binary: false });
  } else {
    ws.send(Buffer.alloc(next.size, 0x61), { binary: true });
  }
  awaitingReply = options.waitForReplies ?? true;
  if (!awaitingReply) sendNext();
};

ws.on('open', () => {
  print({ event: 'open', protocol: ws.protocol });
  sendNext();
});
ws.on('message', (data, isBinary) => {
  print({ event: 'message', size: data.length, binary: isBinary });
  if (awaitingReply) {
    awaitingReply = false;
    sendNext();
  }
});
ws.on('unexpected-response', (request, response) => {
  print({ event: 'unexpected-response', status: response.statusCode });
  finish(1);
});
ws.on('error', (error) => print({ event: 'error', message: String(error.message) }));
ws.on('close', (code) => {
  print({ event: 'close', code });
  finish(0);
});
