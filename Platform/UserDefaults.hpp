#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Small persistent settings, grouped in named domains. One object serves one application domain and
// lives on the main loop.
//
// Each domain is one JSON object; the file store keeps it in "<folder>/<domain>.json". Values are JSON
// values, except byte strings, which are stored as {"$data": "<standard base64>"}. Every mutation is
// written through at once with an atomic replace; when a write fails the value stays in memory and
// synchronize() tries again.
//
// A domain file that exists but cannot be read or parsed (damaged, truncated, not an object, not a
// regular file, not readable) reads as empty, and before anything can write that domain the file is
// moved aside to "<domain>.json.unreadable" beside it, replacing an older copy of that name. When
// it cannot be moved, the domain is never written in this run, so the file stays as it is.
//
// Domain names are file names: non-empty, at most 200 bytes, without '/' or NUL and not beginning with
// '.'. Any other name is refused (logged; reads find nothing, writes fail).
class UserDefaults {
    struct Private {};

public:
    class Store;

    static std::shared_ptr<UserDefaults> file(std::filesystem::path folder,
                                              std::string domain = "org.velmark.Orvanta");
    static std::shared_ptr<UserDefaults> memory(std::string domain = "org.velmark.Orvanta");

    UserDefaults(Private, std::unique_ptr<Store> store, std::string domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& domain() const { return domain_; }

    // The application domain first, then the registration domain.
    std::optional<nlohmann::json> object(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;  // wrong type -> nullopt
    bool boolean(std::string_view key) const;                       // absent or wrong type -> false
    // An integral floating value in range counts as an integer; fractions do not.
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<std::vector<std::uint8_t>> data(std::string_view key) const;

    // A null value removes the key. Values the file could not hold faithfully (a non-finite number,
    // text that is not UTF-8) are refused and logged.
    void set(std::string_view key, nlohmann::json value);
    void setData(std::string_view key, std::span<const std::uint8_t> bytes);
    void remove(std::string_view key);

    // Volatile defaults, merged into what was registered before; never written anywhere.
    void registerDefaults(const nlohmann::json& values);

    // Whole domains. nullopt when the domain has never been written (or was removed).
    std::optional<nlohmann::json> persistentDomain(std::string_view name) const;
    void setPersistentDomain(const nlohmann::json& values, std::string_view name);
    void removePersistentDomain(std::string_view name);

    // Writes every domain whose last write failed; false when one still fails.
    bool synchronize();

    // Tests: while set, every write fails.
    void injectWriteFailure(bool fail);

    static constexpr std::string_view unreadableSuffix = ".unreadable";

    struct UnreadableDomain {
        std::string name;
        std::optional<std::filesystem::path> copy;  // where the file was moved; none when it stayed
        std::string reason;
    };
    // The domains whose files could not be read in this run, in the order they were found.
    const std::vector<UnreadableDomain>& unreadableDomains() const { return unreadable_; }
    // The domain's file could not be read in this run, or an earlier run moved an unreadable file
    // of it aside and that copy is still there: keys missing from the domain may be in the copy.
    bool wasFoundUnreadable(std::string_view name) const;
    // Tests: the domain reads as if its file had been unreadable, and is emptied.
    void injectUnreadable(std::string_view name);

private:
    struct Pending {
        std::optional<nlohmann::json> value;  // nullopt: the domain is to be removed
    };

    void mutateApplicationDomain(const std::function<void(nlohmann::json&)>& change);
    void writeThrough(const std::string& name, std::optional<nlohmann::json> value);
    bool flush(const std::string& name, const std::optional<nlohmann::json>& value);

    std::unique_ptr<Store> store_;
    std::string domain_;
    bool domainValid_;
    std::optional<nlohmann::json> application_;  // cached application domain
    nlohmann::json registration_ = nlohmann::json::object();
    std::optional<nlohmann::json> load(const std::string& name) const;

    std::map<std::string, Pending, std::less<>> unsaved_;  // domains whose last write failed
    mutable std::vector<UnreadableDomain> unreadable_;
    bool failWrites_ = false;
};

}  // namespace platform
