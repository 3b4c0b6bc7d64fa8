#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The application's string tables: one table per interface language, each mapping a dotted key
// ("pairing.window.title") to its text. Texts may hold positional arguments ("{0}") and plural
// choices in the message-format syntax; LocalizedBundle fills them.
class StringCatalog {
public:
    using Table = std::map<std::string, std::string, std::less<>>;

    StringCatalog() = default;
    explicit StringCatalog(std::map<std::string, Table, std::less<>> tables) : tables_(std::move(tables)) {}

    // The tables built into the program (Orvantis/Localization/<code>.json). A table that cannot
    // be read is left out and logged, so its language falls back like a missing one.
    static const StringCatalog& builtIn();

    bool hasTable(std::string_view code) const { return tables_.contains(code); }
    const Table* table(std::string_view code) const;

private:
    std::map<std::string, Table, std::less<>> tables_;
};

}  // namespace orvanta
