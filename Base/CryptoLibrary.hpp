#pragma once

namespace base {

// libcrypto and libssl set themselves up on first use, on whichever thread comes first, and by
// default tear their process-wide tables down from an exit handler. A thread still running when
// the process ends (a bus thread, the handshake pool) may then touch crypto while the tables go,
// which loses what it made. So the libraries are set up once, on the process's main thread before
// any other thread starts, with their default provider loaded, and cleaned up by the program
// itself once the last thread that used them has ended.
void initialiseCryptoLibraries();

// Gives back everything the libraries hold. Call once, as the process ends, when no thread uses
// them any more and none will: nothing can use them afterwards.
void cleanUpCryptoLibraries();

}  // namespace base
