#pragma once

#include <optional>
#include <string_view>

namespace sentrel {

// Why a keep-awake call failed; travels inside replies as its raw text.
enum class KeepAwakeFailure { busy, unavailable, power, storage, recovery, expired, incompatible };

std::string_view rawValue(KeepAwakeFailure failure);
std::optional<KeepAwakeFailure> keepAwakeFailureFromRawValue(std::string_view text);

}  // namespace sentrel
