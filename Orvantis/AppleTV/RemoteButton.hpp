#pragma once

#include "Tarnwick/RemoteInput.hpp"

namespace orvanta {

// The TV remote's buttons and media actions are the remote host's own values.
using tarnwick::RemoteButton;
using tarnwick::RemoteMediaAction;

}  // namespace orvanta
