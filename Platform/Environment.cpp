/*
 * Looks variables up by exact name, either in the process through getenv or in a map held in
 * memory, and keeps unset (nullopt) apart from set but empty.
 */
#include "Platform/Environment.hpp"

#include <cstdlib>

namespace platform {

Environment::~Environment() = default;

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
    // getenv needs a terminated name; a name holding NUL can never be set.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(name);
    const char* value = std::getenv(terminated.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied out at once, because a later setenv or putenv may change the text getenv points to.
    return std::string(value);
}

FixedEnvironment::FixedEnvironment(std::map<std::string, std::string> values)
    : values_(values.begin(), values.end()) {}

// When a name is listed twice the first value stays, whereas set() replaces the value already
// there.
FixedEnvironment::FixedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values)
    : values_(values) {}

std::optional<std::string> FixedEnvironment::get(std::string_view name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void FixedEnvironment::set(std::string name, std::string value) {
    values_[std::move(name)] = std::move(value);
}

void FixedEnvironment::unset(std::string_view name) {
    const auto found = values_.find(name);
    if (found != values_.end()) values_.erase(found);
}

std::optional<std::string> orvantaInstance(const Environment& environment) {
    return environment.get("ORVANTA_INSTANCE");
}

}  // namespace platform
