/*
 * Parses the embedded JSON sources into one map per language code on first use, and from then on
 * answers lookups from that single catalog.
 */
#include "Orvantis/Localization/StringCatalog.hpp"

#include <nlohmann/json.hpp>

#include "Base/Log.hpp"
#include "Orvantis/Localization/EmbeddedStringTables.hpp"

namespace orvanta {

namespace {

// With exceptions switched off, broken JSON comes back as a discarded value, which is no object,
// so it takes the first exit. One value that is not a string rejects the whole table, not just its
// key.
std::optional<StringCatalog::Table> parseTable(std::string_view source) {
    const auto json = nlohmann::json::parse(source, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    StringCatalog::Table table;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) return std::nullopt;
        table.emplace(key, value.get<std::string>());
    }
    return table;
}

}  // namespace

const StringCatalog& StringCatalog::builtIn() {
    static const StringCatalog catalog = [] {
        std::map<std::string, Table, std::less<>> tables;
        for (const auto& embedded : embeddedStringTables()) {
            if (auto table = parseTable(embedded.source)) {
                tables.emplace(std::string(embedded.code), std::move(*table));
            } else {
                base::Logger("org.velmark.orvanta", "localization")
                    .error("string table {} is damaged and is left out", base::pub(embedded.code));
            }
        }
        return StringCatalog(std::move(tables));
    }();
    return catalog;
}

// The pointer refers into the catalog's own map, so it is valid only while that catalog lives.
const StringCatalog::Table* StringCatalog::table(std::string_view code) const {
    const auto found = tables_.find(code);
    return found == tables_.end() ? nullptr : &found->second;
}

}  // namespace orvanta
