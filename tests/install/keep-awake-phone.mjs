// A paired phone switching keep-awake: one connection with its signed hello (and the command
// proof a current phone sends), then signed commands, each answered before the next.
//
// Usage: node keep-awake-phone.mjs PORT '<phone JSON from pair-phone.mjs>' STEP...
//   STEP: "status", "on", "off", "lid-on", "lid-off"
// Prints the keep-awake record of each answer on a line of its own: its "ok", "error" and the
// snapshot's fields ({"ok":true,"state":"on","lidState":"on",...}).
import { makePrinter, openChannel, resultOf, sayPairedHello, signedCommand } from '../peers/phone-channel.mjs';

const [portText, phoneText, ...steps] = process.argv.slice(2);
const phone = JSON.parse(phoneText);
const { finish } = makePrinter(20000);
const say = (record) => process.stdout.write(JSON.stringify(record) + '\n');

const configure = (setting, enabled) => ['keep_awake_configure', JSON.stringify({ version: 1, setting, enabled })];
const stepCommands = {
  status: ['keep_awake_status', undefined],
  on: configure('enabled', true),
  off: configure('enabled', false),
  'lid-on': configure('lidClosed', true),
  'lid-off': configure('lidClosed', false),
};

const run = async (channel) => {
  await sayPairedHello(channel, phone, 'Install test phone');
  for (const step of steps) {
    const [action, value] = stepCommands[step] ?? [];
    if (!action) throw new Error(`unknown step ${step}`);
    const result = await resultOf(channel, signedCommand(phone, action, value));
    if (result === null) throw new Error('connection closed');
    say({ step, ok: result.ok, error: result.error ?? null, ...(result.data?.keepAwake ?? {}) });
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
