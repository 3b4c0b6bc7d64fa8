#pragma once

// The names logind answers to on the system bus, and how long a call to it may take.

#include <cstdint>

namespace platform::logind {

inline constexpr const char* service = "org.freedesktop.login1";
inline constexpr const char* managerPath = "/org/freedesktop/login1";
inline constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
inline constexpr const char* userInterface = "org.freedesktop.login1.User";
inline constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

}  // namespace platform::logind
