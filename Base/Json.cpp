/*
 * Converts between text and JSON trees, and reads the fields of one object while recording where
 * the first failure lies. parseJson bounds the nesting before the parser runs, and encodeJson
 * looks for non-finite numbers before it dumps; both turn the library's exceptions into a
 * JsonError. The reader's typed reads get their value through present, which yields nothing once
 * error_ is set, and report through fail or failNested, which keep an earlier error.
 */
#include "Base/Json.hpp"

#include <exception>
#include <vector>

#include "Base/Base64.hpp"

namespace base {
namespace {

// The parser itself does not recurse, but encoding and every decoder walk the tree recursively;
// a peer must not be able to exhaust the stack with a deeply nested text.
constexpr int maximumNesting = 512;

// Counts brackets outside strings only, so it has to follow quotes and escapes: in "a\"[" the
// escaped quote does not end the string, and the bracket adds no depth. Whether the brackets match
// is left to the parser.
bool nestingWithinLimit(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumNesting) return false;
        } else if (c == ']' || c == '}') {
            // Stray closers can take the depth below zero, but the parser fails at the first of
            // them or sooner.
            --depth;
        }
    }
    return true;
}

// The path of the first NaN or infinite number in the tree, walked without recursion.
std::optional<std::string> firstNonFiniteNumber(const Json& root) {
    std::vector<std::pair<const Json*, std::string>> pending{{&root, std::string{}}};
    while (!pending.empty()) {
        auto [value, path] = std::move(pending.back());
        pending.pop_back();
        if (value->is_number_float()) {
            if (!std::isfinite(value->get<double>())) return path;
        } else if (value->is_object()) {
            // The pending list is a stack, so children are pushed last to first and come off in
            // order. For {"a":[1,NaN]} the path found is "a[1]".
            for (auto it = value->crbegin(); it != value->crend(); ++it) {
                pending.emplace_back(&it.value(), detail::joinJsonPath(path, it.key()));
            }
        } else if (value->is_array()) {
            for (std::size_t i = value->size(); i-- > 0;) {
                pending.emplace_back(&(*value)[i], path + "[" + std::to_string(i) + "]");
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::string JsonError::describe() const {
    return path.empty() ? reason : path + ": " + reason;
}

JsonResult<Json> parseJson(std::string_view text) {
    if (!nestingWithinLimit(text)) return std::unexpected(JsonError{{}, "nested too deeply"});
    try {
        return Json::parse(text.data(), text.data() + text.size());
    } catch (const std::exception& error) {
        return std::unexpected(JsonError{{}, std::string("invalid JSON: ") + error.what()});
    }
}

JsonResult<std::string> encodeJson(const Json& value) {
    // The library would write a NaN or infinity as null without an error, so the tree is searched
    // before the dump.
    if (auto path = firstNonFiniteNumber(value)) {
        return std::unexpected(JsonError{std::move(*path), "number is not finite"});
    }
    try {
        // The strict handler throws on invalid UTF-8 instead of replacing or dropping bytes, and
        // the catch below turns that into an error.
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& error) {
        return std::unexpected(JsonError{{}, std::string("cannot encode: ") + error.what()});
    }
}

void putOptional(Json& object, std::string_view key, const std::optional<Bytes>& value) {
    // This overload is not a template, so it is preferred over the header's template for Bytes and
    // the field becomes base64 text.
    if (value) putBase64(object, key, *value);
}

void putBase64(Json& object, std::string_view key, std::span<const std::uint8_t> bytes) {
    object[std::string(key)] = base64Encode(bytes);
}

namespace detail {

// "data" and "title" join to "data.title", while "choices" and "[2].title" join to
// "choices[2].title": an index follows its array without a dot.
std::string joinJsonPath(std::string_view outer, std::string_view inner) {
    if (inner.empty()) return std::string(outer);
    if (outer.empty()) return std::string(inner);
    std::string path(outer);
    if (inner.front() != '[') path += '.';
    path += inner;
    return path;
}

}  // namespace detail

JsonReader::JsonReader(const Json& value, std::string path) : path_(std::move(path)) {
    if (value.is_object()) {
        object_ = &value;
    } else {
        error_ = JsonError{path_, "expected an object"};
    }
}

const Json* JsonReader::raw(std::string_view key) const {
    // Unlike present, this does not look at error_, so has() and raw() still answer after a failed
    // read. A value that was not an object leaves object_ null, hence the check.
    if (object_ == nullptr) return nullptr;
    const auto found = object_->find(key);
    if (found == object_->end() || found->is_null()) return nullptr;
    return &*found;
}

const Json* JsonReader::present(std::string_view key, bool required) {
    // This also guards the dereference below: object_ is null only when the constructor has
    // recorded an error, and error_ is never cleared.
    if (error_) return nullptr;
    const auto found = object_->find(key);
    if (found == object_->end()) {
        if (required) fail(key, "missing");
        return nullptr;
    }
    if (found->is_null()) {
        if (required) fail(key, "null");
        return nullptr;
    }
    return &*found;
}

std::string JsonReader::pathFor(std::string_view key) const {
    return detail::joinJsonPath(path_, key);
}

void JsonReader::fail(std::string_view key, std::string reason) {
    if (!error_) error_ = JsonError{pathFor(key), std::move(reason)};
}

// Expects inner.path to be relative to the nested value: "choices[2]" and "title" give
// "choices[2].title". A nested reader that was given its full path would have the prefix repeated.
void JsonReader::failNested(const std::string& outerPath, const JsonError& inner) {
    if (!error_) error_ = JsonError{detail::joinJsonPath(outerPath, inner.path), inner.reason};
}

std::optional<std::string> JsonReader::readString(std::string_view key, bool required) {
    const Json* value = present(key, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) {
        fail(key, "expected a string");
        return std::nullopt;
    }
    return value->get<std::string>();
}

std::optional<bool> JsonReader::readBoolean(std::string_view key, bool required) {
    const Json* value = present(key, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) {
        fail(key, "expected a Boolean");
        return std::nullopt;
    }
    return value->get<bool>();
}

std::optional<double> JsonReader::readNumber(std::string_view key, bool required) {
    const Json* value = present(key, required);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) {
        fail(key, "expected a number");
        return std::nullopt;
    }
    // Integers are converted too, so one beyond 2^53 in magnitude may be rounded.
    const auto number = value->get<double>();
    // Parsed text cannot hold such a number, but a tree built in code can.
    if (!std::isfinite(number)) {
        fail(key, "number is not finite");
        return std::nullopt;
    }
    return number;
}

std::optional<std::vector<std::string>> JsonReader::readStringArray(std::string_view key, bool required) {
    auto element = [](const Json& value) -> JsonResult<std::string> {
        // The path stays empty because readArray adds the key and index, as in "tags[1]: expected
        // a string".
        if (!value.is_string()) return std::unexpected(JsonError{{}, "expected a string"});
        return value.get<std::string>();
    };
    return readArray(key, required, element);
}

std::optional<Bytes> JsonReader::readBase64(std::string_view key, bool required) {
    const auto text = readString(key, required);
    if (!text) return std::nullopt;
    auto bytes = base64Decode(*text);
    // The result is empty both for an absent optional field and for bad base64; only the failure
    // recorded here tells them apart.
    if (!bytes) fail(key, "not valid base64");
    return bytes;
}

}  // namespace base
