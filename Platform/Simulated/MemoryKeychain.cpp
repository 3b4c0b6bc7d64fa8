/*
 * Stores byte strings in a map keyed by service and account. Each item operation first calls
 * takeFailure, and an injected status ends the call before the map is touched. Otherwise the
 * result follows from whether the key exists: add needs it absent, while update, read and remove
 * need it present.
 */
#include "Platform/Simulated/MemoryKeychain.hpp"

namespace platform {

namespace {

std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
}

}  // namespace

KeychainStatus MemoryKeychain::add(std::string_view service, std::string_view account,
                                   std::span<const std::uint8_t> data) {
    if (auto failure = takeFailure(Operation::add)) return *failure;
    // try_emplace leaves an existing item's bytes as they were, so a duplicate add never
    // overwrites.
    auto [_, inserted] = items_.try_emplace(keyOf(service, account), data.begin(), data.end());
    return inserted ? KeychainStatus::success : KeychainStatus::duplicateItem;
}

KeychainStatus MemoryKeychain::update(std::string_view service, std::string_view account,
                                      std::span<const std::uint8_t> data) {
    if (auto failure = takeFailure(Operation::update)) return *failure;
    const auto found = items_.find(keyOf(service, account));
    if (found == items_.end()) return KeychainStatus::itemNotFound;
    found->second.assign(data.begin(), data.end());
    return KeychainStatus::success;
}

std::expected<std::vector<std::uint8_t>, KeychainStatus> MemoryKeychain::read(
    std::string_view service, std::string_view account) const {
    if (auto failure = takeFailure(Operation::read)) return std::unexpected(*failure);
    const auto found = items_.find(keyOf(service, account));
    if (found == items_.end()) return std::unexpected(KeychainStatus::itemNotFound);
    return found->second;
}

KeychainStatus MemoryKeychain::remove(std::string_view service, std::string_view account) {
    if (auto failure = takeFailure(Operation::remove)) return *failure;
    return items_.erase(keyOf(service, account)) == 1 ? KeychainStatus::success
                                                      : KeychainStatus::itemNotFound;
}

std::expected<std::vector<std::string>, KeychainStatus> MemoryKeychain::accounts(
    std::string_view service) const {
    if (auto failure = takeFailure(Operation::accounts)) return std::unexpected(*failure);
    std::vector<std::string> names;
    // Walks the items of all services; one with no items yields an empty list, not itemNotFound.
    for (const auto& [key, _] : items_) {
        if (key.first == service) names.push_back(key.second);
    }
    return names;  // the map orders accounts within a service already
}

void MemoryKeychain::injectFailure(Operation operation, KeychainStatus status, int times) {
    // Keeps stored counts at 1 or more, which takeFailure relies on: it returns the status before
    // looking at the count.
    if (times <= 0) {
        failures_.erase(operation);
    } else {
        failures_[operation] = Failure{status, times};
    }
}

void MemoryKeychain::clearFailures() {
    failures_.clear();
}

// Const so that read and accounts can use it; the failure table is mutable, so those calls use up
// injections too.
std::optional<KeychainStatus> MemoryKeychain::takeFailure(Operation operation) const {
    const auto found = failures_.find(operation);
    if (found == failures_.end()) return std::nullopt;
    // Copied before the erase below, which would invalidate the iterator.
    const auto status = found->second.status;
    // With times = 2, the first call leaves 1, the second reaches 0 and erases the entry, and the
    // third runs normally.
    if (--found->second.remaining <= 0) failures_.erase(found);
    return status;
}

}  // namespace platform
