#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "Base/Log.hpp"

namespace sentrel {

// The daemon's interface on its Unix socket. A call is one line holding the call's selector; the
// daemon answers each call, in order, with exactly one line: the JSON text of a KeepAwakeReply,
// or an empty line when the reply could not be encoded. There is no request data: the caller is
// known only by its connection.
enum class KeepAwakeCall { activate, deactivate, renew, status };

std::string_view selector(KeepAwakeCall call);
std::optional<KeepAwakeCall> keepAwakeCallFromSelector(std::string_view text);

// The longest line either side accepts; the longest reply is well below it.
inline constexpr std::size_t maximumKeepAwakeLineLength = 4096;

inline constexpr std::string_view keepAwakeServiceName = "org.velmark.Orvanta.Sentrel";
inline constexpr std::string_view defaultKeepAwakeSocketPath = "/run/orvanta/sentrel.socket";

// The build number the daemon reports as `helperBuild`; the application expects its own.
inline constexpr std::string_view keepAwakeHelperBuild = "41";
inline constexpr std::string_view keepAwakeHelperVersion = "2026.12100";

// Both deliverables log keep-awake events here.
const base::Logger& keepAwakeLogger();

}  // namespace sentrel
