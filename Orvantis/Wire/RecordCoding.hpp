#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Json.hpp"
#include "Base/Uuid.hpp"

namespace orvanta {

// UUID fields travel as 8-4-4-4-12 hexadecimal text in either letter case; anything else fails
// the record being read.
base::Uuid readUuid(base::JsonReader& reader, std::string_view key);
std::optional<base::Uuid> readOptionalUuid(base::JsonReader& reader, std::string_view key);

// Decodes one array element holding an enumeration's text; any other text or type fails.
template <class E, class F>
auto rawValueElement(F fromRawValue) {
    return [fromRawValue](const base::Json& element) -> base::JsonResult<E> {
        if (element.is_string()) {
            if (auto value = fromRawValue(element.template get_ref<const std::string&>())) return *value;
        }
        return std::unexpected(base::JsonError{{}, "unknown enumeration text"});
    };
}

template <class E>
base::Json rawValueArray(const std::vector<E>& values) {
    base::Json array = base::Json::array();
    for (const E& value : values) array.push_back(std::string(rawValue(value)));
    return array;
}

template <class E>
void putOptionalRawValue(base::Json& object, std::string_view key, const std::optional<E>& value) {
    if (value) object[std::string(key)] = std::string(rawValue(*value));
}

}  // namespace orvanta
