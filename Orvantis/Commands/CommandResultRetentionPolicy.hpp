#pragma once

namespace orvanta {

// How long a command's result is kept: `retryReceipt` keeps it after completion so that a retry
// is answered with it again; `inFlightOnly` merges copies only while the command runs.
enum class CommandResultRetentionPolicy { retryReceipt, inFlightOnly };

}  // namespace orvanta
