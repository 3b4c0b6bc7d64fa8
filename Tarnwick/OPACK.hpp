#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/Bytes.hpp"
#include "Tarnwick/RemoteProtocolError.hpp"

namespace tarnwick {

// A dictionary key of the keyed form: the text "1" and the integer 1 are different keys.
struct OPACKKey {
    std::variant<std::string, std::int64_t> value;

    static OPACKKey string(std::string text) { return {std::move(text)}; }
    static OPACKKey integer(std::int64_t number) { return {number}; }

    auto operator<=>(const OPACKKey&) const = default;
    bool operator==(const OPACKKey&) const = default;
};

// One value of the companion link's compact binary format. Every companion message body is one
// of these, usually a text-keyed dictionary.
class OPACK {
public:
    struct Uuid {
        std::array<std::uint8_t, 16> bytes{};
        bool operator==(const Uuid&) const = default;
    };
    // The eight wire bytes read little-endian, kept as they are.
    struct Time {
        std::uint64_t value = 0;
        bool operator==(const Time&) const = default;
    };
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Array = std::vector<OPACK>;
    using Dictionary = std::map<std::string, OPACK, std::less<>>;
    using KeyedDictionary = std::map<OPACKKey, OPACK>;
    // Alternatives in the order of the value model's cases.
    using Value = std::variant<bool, std::int64_t, double, std::string, base::Bytes, Uuid, Time, Array,
                               Dictionary, KeyedDictionary, Null>;

    // Limits that bound the work a hostile input can cause.
    static constexpr std::size_t maximumInputSize = 1 << 20;
    static constexpr std::size_t maximumDepth = 32;
    static constexpr std::size_t maximumValues = 8192;
    static constexpr std::size_t maximumPayloadSize = 1 << 20;
    static constexpr std::size_t maximumReferences = 4096;

    OPACK() : value_(Null{}) {}

    static OPACK boolean(bool flag) { return OPACK(Value(std::in_place_index<0>, flag)); }
    static OPACK integer(std::int64_t number) { return OPACK(Value(std::in_place_index<1>, number)); }
    static OPACK real(double number) { return OPACK(Value(std::in_place_index<2>, number)); }
    static OPACK string(std::string text) { return OPACK(Value(std::in_place_index<3>, std::move(text))); }
    static OPACK bytes(base::Bytes data) { return OPACK(Value(std::in_place_index<4>, std::move(data))); }
    static OPACK uuid(const std::array<std::uint8_t, 16>& bytes) { return OPACK(Value(Uuid{bytes})); }
    static OPACK time(std::uint64_t raw) { return OPACK(Value(Time{raw})); }
    static OPACK array(Array elements) { return OPACK(Value(std::move(elements))); }
    static OPACK dictionary(Dictionary entries) { return OPACK(Value(std::move(entries))); }
    static OPACK keyedDictionary(KeyedDictionary entries) { return OPACK(Value(std::move(entries))); }
    static OPACK null() { return OPACK(); }

    const Value& value() const { return value_; }

    // Always the same bytes for the same value; no back-references are written.
    base::Bytes encode() const;
    // The one value that fills the whole input.
    static RemoteResult<OPACK> decode(std::span<const std::uint8_t> input);

    // The entry under a text key of the text-keyed dictionary case; none for every other case,
    // the keyed dictionary included.
    const OPACK* valueForKey(std::string_view key) const;
    // Integers converted, reals as they are, none otherwise.
    std::optional<double> doubleValue() const;

    const std::string* asString() const { return std::get_if<std::string>(&value_); }
    const base::Bytes* asBytes() const { return std::get_if<base::Bytes>(&value_); }
    std::optional<std::int64_t> asInteger() const;
    const Array* asArray() const { return std::get_if<Array>(&value_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }

    bool operator==(const OPACK& other) const { return value_ == other.value_; }

private:
    explicit OPACK(Value value) : value_(std::move(value)) {}

    Value value_;
};

// Stores the value under the key, or removes the key when the value is absent.
void dictionarySetOrRemoveOPACK(OPACK::Dictionary& dictionary, std::string_view key,
                                std::optional<OPACK> value);

}  // namespace tarnwick
