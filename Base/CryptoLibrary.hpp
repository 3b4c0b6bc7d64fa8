#pragma once

namespace base {

// libcrypto and libssl set themselves up on first use, on whichever thread comes first, and by
// default tear their process-wide tables down from an exit handler. A thread still running when
// the process ends (a bus thread, the handshake pool) may then touch crypto while the tables go,
// which loses what it made. So the libraries are set up once, on the process's main thread before
// any other thread starts, with their default provider loaded, and left standing until the
// process is gone: nothing they hold needs giving back to a process that ends.
void initialiseCryptoLibraries();

}  // namespace base
