/*
 * Reads UUID fields for the record converters, reporting text that does not parse as a failure on
 * the caller's reader under the field's key.
 */
#include "Orvantis/Wire/RecordCoding.hpp"

#include <string>

namespace orvanta {
namespace {

std::optional<base::Uuid> parseOrFail(base::JsonReader& reader, std::string_view key,
                                      const std::string& text) {
    auto uuid = base::Uuid::parse(text);
    if (!uuid) reader.fail(key, "not a UUID");
    return uuid;
}

}  // namespace

base::Uuid readUuid(base::JsonReader& reader, std::string_view key) {
    const std::string text = reader.string(key);
    // Stops once the reader has failed, so a missing key is not also reported as "not a UUID".
    if (!reader.ok()) return {};
    return parseOrFail(reader, key, text).value_or(base::Uuid{});
}

std::optional<base::Uuid> readOptionalUuid(base::JsonReader& reader, std::string_view key) {
    const auto text = reader.optionalString(key);
    // Absence returns empty without a failure; only text that is present has to parse.
    if (!text || !reader.ok()) return std::nullopt;
    return parseOrFail(reader, key, *text);
}

}  // namespace orvanta
