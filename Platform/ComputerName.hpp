#pragma once

#include <optional>
#include <string>

namespace platform {

// The name people know this computer by: what the phone shows in its list, in the pairing code
// and in Bonjour. One source for all of them, so the phone never sees two names for one computer.
class ComputerName {
public:
    virtual ~ComputerName() = default;
    // None when the system has no name at all.
    virtual std::optional<std::string> localizedName() const = 0;
};

// A name fixed by its owner (tests, or a system without one).
class FixedComputerName final : public ComputerName {
public:
    explicit FixedComputerName(std::optional<std::string> name) : name_(std::move(name)) {}
    std::optional<std::string> localizedName() const override { return name_; }

private:
    std::optional<std::string> name_;
};

}  // namespace platform
