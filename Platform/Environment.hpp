#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Read access to environment variables. An unset variable and one set to "" are different answers.
class Environment {
public:
    virtual ~Environment();
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

// A fixed set of variables, for tests and for child processes built from scratch.
class FixedEnvironment final : public Environment {
public:
    explicit FixedEnvironment(std::map<std::string, std::string> values = {});
    // So FixedEnvironment({{"HOME", "/home/u"}}) reads as intended.
    FixedEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values);

    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string name, std::string value);
    void unset(std::string_view name);

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// ORVANTA_INSTANCE: the name of a side-by-side instance. Set but empty stays "", so callers can tell it
// apart from unset.
std::optional<std::string> orvantaInstance(const Environment& environment);

}  // namespace platform
