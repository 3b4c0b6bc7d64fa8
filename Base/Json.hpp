#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Base/Bytes.hpp"

namespace base {

// Objects keep their keys in a std::map, so every encoding has its keys sorted at every level.
using Json = nlohmann::json;

struct JsonError {
    // Where the failure lies, for example "data.currentTrack.duration" or "choices[2].title";
    // empty for the value as a whole.
    std::string path;
    std::string reason;

    std::string describe() const;
};

template <class T>
using JsonResult = std::expected<T, JsonError>;

// Strict UTF-8 JSON: no comments, no trailing text, no NaN or Infinity spellings, no number that
// overflows a double, and at most 512 levels of nesting.
JsonResult<Json> parseJson(std::string_view text);

// Compact text with keys sorted at every level. Fails on a NaN or infinite number anywhere in the
// tree and on a string (or key) that is not valid UTF-8.
JsonResult<std::string> encodeJson(const Json& value);

// An absent optional writes no key at all, never null.
template <class T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
// Byte fields travel as standard base64 text.
void putOptional(Json& object, std::string_view key, const std::optional<Bytes>& value);
void putBase64(Json& object, std::string_view key, std::span<const std::uint8_t> bytes);

namespace detail {

std::string joinJsonPath(std::string_view outer, std::string_view inner);

// An integer field takes a JSON integer, or a JSON float whose value is integral and in range
// (the phone's encoder may write 3 as 3.0); a fraction or an out-of-range value fails.
template <class I>
std::expected<I, std::string_view> integralValue(const Json& value) {
    static_assert(std::is_integral_v<I> && !std::is_same_v<I, bool>);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (!std::in_range<I>(number)) return std::unexpected("integer out of range");
        return static_cast<I>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (!std::in_range<I>(number)) return std::unexpected("integer out of range");
        return static_cast<I>(number);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) {
            return std::unexpected("expected an integer, got a fraction");
        }
        // Both bounds are powers of two and therefore exact doubles.
        const auto lower = static_cast<double>(std::numeric_limits<I>::min());
        const double upperExclusive = std::ldexp(1.0, std::numeric_limits<I>::digits);
        if (number < lower || number >= upperExclusive) return std::unexpected("integer out of range");
        return static_cast<I>(number);
    }
    return std::unexpected("expected an integer");
}

template <class F>
using DecodedType = typename std::invoke_result_t<F&, const Json&>::value_type;

}  // namespace detail

// Reads the fields of one JSON object. A required field fails when its key is missing, null or
// of the wrong type; an optional field is absent when its key is missing or null and fails when
// it is of the wrong type. The first failure sticks: later reads return defaults or none, and
// finish() reports that first failure with its path. The reader refers to `value`, which must
// outlive it.
class JsonReader {
public:
    explicit JsonReader(const Json& value, std::string path = {});

    std::string string(std::string_view key) { return readString(key, true).value_or(std::string{}); }
    bool boolean(std::string_view key) { return readBoolean(key, true).value_or(false); }
    std::int64_t int64(std::string_view key) { return integer<std::int64_t>(key); }
    template <class I>
    I integer(std::string_view key) {
        return readInteger<I>(key, true).value_or(I{});
    }
    // Any finite JSON number, integers included.
    double number(std::string_view key) { return readNumber(key, true).value_or(0.0); }
    // F: std::optional<E>(std::string_view); a text it does not know fails.
    template <class E, class F>
    E enumeration(std::string_view key, F fromString) {
        return readEnumeration<E>(key, true, fromString).value_or(E{});
    }
    // F: JsonResult<T>(const Json&). A nested failure is reported under this key's path.
    template <class F>
    auto object(std::string_view key, F decode) {
        return readObject(key, true, decode).value_or(detail::DecodedType<F>{});
    }
    // F: JsonResult<T>(const Json&) for each element; the first failing element fails the array.
    template <class F>
    auto array(std::string_view key, F decodeElement) {
        return readArray(key, true, decodeElement).value_or(std::vector<detail::DecodedType<F>>{});
    }
    std::vector<std::string> stringArray(std::string_view key) {
        return readStringArray(key, true).value_or(std::vector<std::string>{});
    }
    // A string holding strict standard base64.
    Bytes base64Bytes(std::string_view key) { return readBase64(key, true).value_or(Bytes{}); }

    std::optional<std::string> optionalString(std::string_view key) { return readString(key, false); }
    std::optional<bool> optionalBoolean(std::string_view key) { return readBoolean(key, false); }
    std::optional<std::int64_t> optionalInt64(std::string_view key) {
        return readInteger<std::int64_t>(key, false);
    }
    template <class I>
    std::optional<I> optionalInteger(std::string_view key) {
        return readInteger<I>(key, false);
    }
    std::optional<double> optionalNumber(std::string_view key) { return readNumber(key, false); }
    template <class E, class F>
    std::optional<E> optionalEnumeration(std::string_view key, F fromString) {
        return readEnumeration<E>(key, false, fromString);
    }
    template <class F>
    auto optionalObject(std::string_view key, F decode) {
        return readObject(key, false, decode);
    }
    template <class F>
    auto optionalArray(std::string_view key, F decodeElement) {
        return readArray(key, false, decodeElement);
    }
    std::optional<std::vector<std::string>> optionalStringArray(std::string_view key) {
        return readStringArray(key, false);
    }
    std::optional<Bytes> optionalBase64Bytes(std::string_view key) { return readBase64(key, false); }

    // Present means the key exists and is not null.
    bool has(std::string_view key) const { return raw(key) != nullptr; }
    const Json* raw(std::string_view key) const;

    // Records a record's own validation failure for `key` (empty: the object itself).
    void fail(std::string_view key, std::string reason);

    bool ok() const { return !error_.has_value(); }
    const std::optional<JsonError>& error() const { return error_; }

    template <class T>
    JsonResult<T> finish(T value) {
        if (error_) return std::unexpected(*error_);
        return value;
    }

private:
    // The value under `key` when it is present and the reader has not failed. A missing or null
    // key fails a required read and is simply absent for an optional one.
    const Json* present(std::string_view key, bool required);
    std::string pathFor(std::string_view key) const;
    void failNested(const std::string& outerPath, const JsonError& inner);

    std::optional<std::string> readString(std::string_view key, bool required);
    std::optional<bool> readBoolean(std::string_view key, bool required);
    std::optional<double> readNumber(std::string_view key, bool required);
    std::optional<std::vector<std::string>> readStringArray(std::string_view key, bool required);
    std::optional<Bytes> readBase64(std::string_view key, bool required);

    template <class I>
    std::optional<I> readInteger(std::string_view key, bool required) {
        const Json* value = present(key, required);
        if (value == nullptr) return std::nullopt;
        auto number = detail::integralValue<I>(*value);
        if (!number) {
            fail(key, std::string(number.error()));
            return std::nullopt;
        }
        return *number;
    }

    template <class E, class F>
    std::optional<E> readEnumeration(std::string_view key, bool required, F& fromString) {
        const auto text = readString(key, required);
        if (!text) return std::nullopt;
        std::optional<E> value = fromString(std::string_view(*text));
        if (!value) fail(key, "unknown value");
        return value;
    }

    template <class F>
    std::optional<detail::DecodedType<F>> readObject(std::string_view key, bool required, F& decode) {
        const Json* value = present(key, required);
        if (value == nullptr) return std::nullopt;
        auto decoded = decode(*value);
        if (!decoded) {
            failNested(pathFor(key), decoded.error());
            return std::nullopt;
        }
        return std::move(*decoded);
    }

    template <class F>
    std::optional<std::vector<detail::DecodedType<F>>> readArray(std::string_view key, bool required,
                                                                 F& decodeElement) {
        const Json* value = present(key, required);
        if (value == nullptr) return std::nullopt;
        if (!value->is_array()) {
            fail(key, "expected an array");
            return std::nullopt;
        }
        std::vector<detail::DecodedType<F>> elements;
        elements.reserve(value->size());
        for (std::size_t i = 0; i < value->size(); ++i) {
            auto decoded = decodeElement((*value)[i]);
            if (!decoded) {
                failNested(pathFor(key) + "[" + std::to_string(i) + "]", decoded.error());
                return std::nullopt;
            }
            elements.push_back(std::move(*decoded));
        }
        return elements;
    }

    const Json* object_ = nullptr;
    std::string path_;
    std::optional<JsonError> error_;
};

}  // namespace base
