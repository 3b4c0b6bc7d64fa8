/*
 * Describes the state of a listener socket and its Bonjour registration as plain values that can
 * be copied and compared. Each state pairs a kind with the few fields that kind uses, and the
 * static factories fill those and leave the rest at their defaults. The defaulted equality
 * compares every field, so a leftover port or category would make two equal states look different.
 * Build values through the factories to keep that rule.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvanta {

struct SecureControlSocketState {
    enum class Kind { ready, waiting, failed, stopped, starting };

    // The factories fill the fields by position, so this order must match their braces. A
    // default-constructed state equals stopped().
    Kind kind = Kind::stopped;
    std::uint16_t port = 0;  // ready only
    std::string category;    // waiting and failed only

    static SecureControlSocketState ready(std::uint16_t port) { return {Kind::ready, port, {}}; }
    static SecureControlSocketState waiting(std::string category) {
        return {Kind::waiting, 0, std::move(category)};
    }
    static SecureControlSocketState failed(std::string category) {
        return {Kind::failed, 0, std::move(category)};
    }
    static SecureControlSocketState stopped() { return {Kind::stopped, 0, {}}; }
    static SecureControlSocketState starting() { return {Kind::starting, 0, {}}; }

    bool operator==(const SecureControlSocketState&) const = default;
};

struct SecureControlBonjourState {
    enum class Kind { registering, registered, removed, failed, unavailable };

    Kind kind = Kind::unavailable;
    // An absent generation and an empty string compare as different.
    std::optional<std::string> generation;  // registering, registered, removed
    std::string category;                   // failed only

    static SecureControlBonjourState registering(std::optional<std::string> generation) {
        return {Kind::registering, std::move(generation), {}};
    }
    static SecureControlBonjourState registered(std::optional<std::string> generation) {
        return {Kind::registered, std::move(generation), {}};
    }
    static SecureControlBonjourState removed(std::optional<std::string> generation) {
        return {Kind::removed, std::move(generation), {}};
    }
    static SecureControlBonjourState failed(std::string category) {
        // Drops the generation, so two failures with the same category compare equal.
        return {Kind::failed, {}, std::move(category)};
    }
    static SecureControlBonjourState unavailable() { return {}; }

    bool operator==(const SecureControlBonjourState&) const = default;
};

// What the listener and its Bonjour service are doing.
struct SecureControlServiceStatus {
    SecureControlSocketState socket;
    SecureControlBonjourState bonjour;

    bool operator==(const SecureControlServiceStatus&) const = default;
};

}  // namespace orvanta
