// A stranger on the same machine who opens TCP connections to the Secure Control port at a fixed
// rate and never says a word, while a phone (another peer script, run as a child process) goes
// about its business. Loopback only, bounded in count and in time.
//
// Usage: node idle-flood.mjs '<json>'
//   { "port": 1234, "ratePerSecond": 3000, "parallel"?: 20, "maximumConnections": 30000, "timeoutMs": 60000,
//     "durationMs"?: 40000, "phoneDelayMs": 500, "phone": { "script": "pairing-phone.mjs", "arguments": { ... } },
//     "halfHello"?: true, "localAddress"?: "127.0.0.2", "phoneRuns"?: 1, "host"?: "127.0.0.1",
//     "freshAddresses"?: "127." | "fd00:6::", "readReplies"?: true }
// With "halfHello" each connection sends a TLS ClientHello without its last byte and then waits,
// instead of saying nothing; with "wholeHello" it sends the whole ClientHello and then stalls,
// leaving the server in the middle of its TLS handshake. "localAddress" is the address the
// stranger's connections come from; "localAddresses" (a list) spreads them over several, the
// parallel connectors taking the addresses in turn. With "freshAddresses" every connection comes from
// an address of its own instead: 127.a.b.c counting up from 127.1.0.0 for "127.", or the given IPv6
// prefix followed by two counted groups (…::1:0, …::1:1, …) for an IPv6 /64 routed to loopback.
// "host" is the server's address (127.0.0.1 unless given); the phone is told it too. With
// "readReplies" each connection reads (and drops) what the server sends, so it also hears the
// server's FIN once TLS began (counted as closed by the server, and reopened with "parallel");
// without it, such a connection stays half-closed here.
// With "phoneRuns" the phone runs that many times, one after the other.
// Prints the phone's own lines unchanged, then one line
//   { "event": "flood", "opened": n, "closedByServer": n, "failedToOpen": n, "openAtEnd": n, "ratePerSecond": achieved,
//     "seconds": s }
// and finally { "event": "done" }. The flood starts before the phone and stops when it exits, or
// with "durationMs" after that long (the script then ends once the phone is done as well). At its
// end every connection still open is closed from this side.
// With "parallel", that many connectors instead each open a new connection as soon as the server
// drops theirs, as fast as the server lets them.
// Counts instead of times, for tests on a machine of unknown speed: with "phoneAfterClosedByServer"
// the phone starts once the server has dropped that many connections, and with
// "untilClosedByServer" the flood ends once it has dropped that many and the phone is done (both
// bounded by "timeoutMs").
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makePrinter } from './phone-channel.mjs';

const options = JSON.parse(process.argv[2]);
const { print, finish } = makePrinter(options.timeoutMs ?? 60000);
const rate = options.ratePerSecond ?? 3000;
const maximumConnections = options.maximumConnections ?? 30000;
const here = path.dirname(fileURLToPath(import.meta.url));

// A TLS 1.2 ClientHello offering the PSK suite; cut short by one byte, the server can only wait.
const clientHello = (() => {
  const body = Buffer.concat([
    Buffer.from([0x03, 0x03]), Buffer.alloc(32, 0x42), Buffer.from([0x00]),
    Buffer.from([0x00, 0x02, 0x00, 0xa8]), Buffer.from([0x01, 0x00]),
  ]);
  const handshake = Buffer.concat([Buffer.from([0x01, 0x00, body.length >> 8, body.length & 0xff]), body]);
  const record = Buffer.concat([Buffer.from([0x16, 0x03, 0x01, handshake.length >> 8, handshake.length & 0xff]), handshake]);
  return record;
})();
const helloBytes = options.wholeHello ? clientHello : clientHello.subarray(0, clientHello.length - 1);
const localAddresses = options.localAddresses ?? [options.localAddress];
const host = options.host ?? '127.0.0.1';
// Counted from 65536, so the first addresses of the range (the server's, the phone's) stay clear.
let freshCount = 65536;
const nextAddress = (connector) => {
  if (!options.freshAddresses) return localAddresses[connector % localAddresses.length];
  const count = freshCount;
  freshCount += 1;
  if (options.freshAddresses === '127.') return `127.${(count >> 16) & 255}.${(count >> 8) & 255}.${count & 255}`;
  return `${options.freshAddresses}${(count >>> 16).toString(16)}:${(count & 0xffff).toString(16)}`;
};

const sockets = new Set();
let opened = 0;
let closedByServer = 0;
let failedToOpen = 0;
let stopping = false;
const startedAt = performance.now();

const openOne = (connector = opened) => {
  opened += 1;
  const localAddress = nextAddress(connector);
  const socket = net.connect({ host, port: options.port, localAddress });
  sockets.add(socket);
  let connected = false;
  socket.on('connect', () => {
    connected = true;
    if (options.halfHello || options.wholeHello) socket.write(helloBytes);
  });
  if (options.readReplies) socket.resume();
  socket.on('error', () => {});
  socket.on('close', () => {
    sockets.delete(socket);
    if (stopping) return;
    // A connection this side could not even open (out of descriptors) was not the server's doing.
    if (connected) closedByServer += 1;
    else failedToOpen += 1;
    onClosedByServer();
    if (options.parallel && opened < maximumConnections) openOne(connector);
  });
};

for (let i = 0; i < (options.parallel ?? 0); i += 1) openOne(i);
// Catches up to the wanted rate on every tick, since timers drift when the machine is busy.
const flood = setInterval(() => {
  if (options.parallel) return;
  const due = Math.min(maximumConnections, Math.floor(((performance.now() - startedAt) / 1000) * rate));
  const batch = Math.min(due - opened, 500);
  for (let i = 0; i < batch; i += 1) openOne();
}, 5);

let floodStats = null;
let phoneExitCode = null;
const endFlood = () => {
  if (floodStats) return;
  stopping = true;
  clearInterval(flood);
  const seconds = (performance.now() - startedAt) / 1000;
  floodStats = { opened, closedByServer, failedToOpen, openAtEnd: sockets.size, ratePerSecond: Math.round(opened / seconds), seconds };
  for (const socket of sockets) socket.destroy();
};
const finishWhenDone = () => {
  if (options.untilClosedByServer && !floodStats && phoneExitCode !== null &&
      closedByServer >= options.untilClosedByServer) {
    endFlood();
  }
  if (!floodStats || phoneExitCode === null) return;
  print({ event: 'flood', ...floodStats, phoneExitCode });
  finish(0);
};
let phoneStarted = false;
let startPhone = () => {};
function onClosedByServer() {
  if (!phoneStarted && options.phoneAfterClosedByServer && closedByServer >= options.phoneAfterClosedByServer) {
    startPhone();
  }
  if (options.untilClosedByServer && closedByServer >= options.untilClosedByServer) finishWhenDone();
}
if (options.durationMs) {
  setTimeout(() => {
    endFlood();
    finishWhenDone();
  }, options.durationMs);
}

let phoneRunsLeft = options.phoneRuns ?? 1;
const spawnPhone = () => spawn(process.execPath,
  [path.join(here, options.phone.script),
    JSON.stringify({ host: options.host, ...options.phone.arguments, port: options.port })],
  { stdio: ['ignore', 'pipe', 'inherit'] });

// Relays the phone's lines and ends the flood when the phone is done (unless it runs for a set time).
const relay = (phone) => {
  let pending = '';
  phone.stdout.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      // The child's own end marker is not ours.
      if (line.length > 0 && !line.includes('"event":"done"')) process.stdout.write(line + '\n');
    }
  });
  phone.on('exit', (code) => {
    phoneRunsLeft -= 1;
    if (phoneRunsLeft > 0) {
      relay(spawnPhone());
      return;
    }
    phoneExitCode = code;
    if (!options.durationMs && !options.untilClosedByServer) endFlood();
    finishWhenDone();
  });
};

// The phone starts once the flood runs at full rate. Without a phone the flood runs alone (for its
// set time).
if (options.phone) {
  startPhone = () => {
    if (phoneStarted) return;
    phoneStarted = true;
    relay(spawnPhone());
  };
  if (!options.phoneAfterClosedByServer) setTimeout(startPhone, options.phoneDelayMs ?? 500);
} else {
  phoneExitCode = 0;
}
