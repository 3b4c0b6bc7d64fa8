/*
 * Turns OPACK values into their tagged binary form and back. Encoding walks a value recursively
 * and appends tags and payloads to one output buffer. Decoding reads a tag, picks the matching
 * helper, and lets containers call back into the same dispatcher one level deeper. Texts, byte
 * strings and larger scalars also enter a table that later back-references index. The cursor, the
 * table and the work counters live in the reader, so each decode needs a fresh one. The first
 * failure is passed straight up and no partial value is returned.
 */
#include "Tarnwick/OPACK.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <set>

#include "Base/Utf8.hpp"

namespace tarnwick {
namespace {

using base::Bytes;

// No value begins with this byte, as decodeValue has no branch for it. An open-ended container can
// therefore test for its end before each element without mistaking data for the marker.
constexpr std::uint8_t endMarker = 0x03;

// These numbers fit in the tag byte itself, from 0x07 for -1 to 0x2F for 39. The decoder uses the
// same test to keep them out of the reference table, so changing the range would also shift the
// indexes of later entries.
bool isSmallInteger(std::int64_t number) {
    return number >= -1 && number <= 39;
}

void appendLittleEndian(Bytes& out, std::uint64_t number, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
}

// Picks the narrowest signed width that holds the number, so each integer has one encoding: 40
// becomes 30 28, -2 becomes 30 FE, and 200, too large for a signed byte, becomes 31 C8 00.
void encodeInteger(Bytes& out, std::int64_t number) {
    if (isSmallInteger(number)) {
        out.push_back(static_cast<std::uint8_t>(number + 8));
        return;
    }
    std::size_t width = 8;
    std::uint8_t tag = 0x33;
    if (std::in_range<std::int8_t>(number)) {
        width = 1, tag = 0x30;
    } else if (std::in_range<std::int16_t>(number)) {
        width = 2, tag = 0x31;
    } else if (std::in_range<std::int32_t>(number)) {
        width = 4, tag = 0x32;
    }
    out.push_back(tag);
    appendLittleEndian(out, static_cast<std::uint64_t>(number), width);
}

// Texts and byte strings share the inline form up to 32 bytes and then 1-, 2- and 4-byte lengths.
void encodeCounted(Bytes& out, std::span<const std::uint8_t> payload, std::uint8_t inlineBase,
                   std::uint8_t oneByteTag, std::uint8_t twoByteTag, std::uint8_t fourByteTag) {
    const std::size_t length = payload.size();
    // The length is folded into the tag: the text "hi" is 42 68 69 and an empty text is just 40.
    // The length tags begin right above base plus 32.
    if (length <= 32) {
        out.push_back(static_cast<std::uint8_t>(inlineBase + length));
    } else if (length <= 0xFF) {
        out.push_back(oneByteTag);
        appendLittleEndian(out, length, 1);
    } else if (length <= 0xFFFF) {
        // A 300-byte text gets 62 2C 01 in front of its bytes.
        out.push_back(twoByteTag);
        appendLittleEndian(out, length, 2);
    } else {
        out.push_back(fourByteTag);
        appendLittleEndian(out, length, 4);
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

// In text tags the distance from 0x60 is the number of length bytes, hence 0x64 for four. The
// decoder also takes 0x63 with a three-byte length, which is not written here.
void encodeText(Bytes& out, std::string_view text) {
    encodeCounted(out, base::asBytes(text), 0x40, 0x61, 0x62, 0x64);
}

void encodeInto(Bytes& out, const OPACK& value);

// Up to 14 items the count sits in the tag. A count of 15 would land on the open tag itself (0xD0
// + 15 is 0xDF), so from there on the container is open-ended and encodeContainerEnd must get the
// same count to close it. A dictionary counts pairs.
void encodeContainerStart(Bytes& out, std::size_t count, std::uint8_t countedBase, std::uint8_t openTag) {
    out.push_back(count < 15 ? static_cast<std::uint8_t>(countedBase + count) : openTag);
}

void encodeContainerEnd(Bytes& out, std::size_t count) {
    if (count >= 15) out.push_back(endMarker);
}

Bytes encodedKey(const OPACKKey& key) {
    Bytes out;
    if (const auto* text = std::get_if<std::string>(&key.value)) {
        encodeText(out, *text);
    } else {
        encodeInteger(out, std::get<std::int64_t>(key.value));
    }
    return out;
}

// The branch is chosen by type at compile time. The last one writes null for whatever type has no
// branch of its own, so a new alternative in Value would silently be written as null until it gets
// one.
void encodeInto(Bytes& out, const OPACK& opack) {
    std::visit(
        [&out](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                out.push_back(value ? 0x01 : 0x02);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                encodeInteger(out, value);
            } else if constexpr (std::is_same_v<T, double>) {
                out.push_back(0x36);
                // The bits go out low byte first, so 1.0 is 36 00 00 00 00 00 00 F0 3F. Four-byte
                // floats are held as double once decoded and are written back in this form.
                appendLittleEndian(out, std::bit_cast<std::uint64_t>(value), 8);
            } else if constexpr (std::is_same_v<T, std::string>) {
                encodeText(out, value);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                // Byte-string tags step in powers of two, unlike the text tags: 0x91, 0x92 and
                // 0x93 announce 1, 2 and 4 length bytes.
                encodeCounted(out, value, 0x70, 0x91, 0x92, 0x93);
            } else if constexpr (std::is_same_v<T, OPACK::Uuid>) {
                out.push_back(0x05);
                out.insert(out.end(), value.bytes.begin(), value.bytes.end());
            } else if constexpr (std::is_same_v<T, OPACK::Time>) {
                out.push_back(0x06);
                appendLittleEndian(out, value.value, 8);
            } else if constexpr (std::is_same_v<T, OPACK::Array>) {
                encodeContainerStart(out, value.size(), 0xD0, 0xDF);
                for (const auto& element : value) encodeInto(out, element);
                encodeContainerEnd(out, value.size());
            } else if constexpr (std::is_same_v<T, OPACK::Dictionary>) {
                // The map keeps its keys in byte order, the order the format asks for.
                encodeContainerStart(out, value.size(), 0xE0, 0xEF);
                for (const auto& [key, element] : value) {
                    encodeText(out, key);
                    encodeInto(out, element);
                }
                encodeContainerEnd(out, value.size());
            } else if constexpr (std::is_same_v<T, OPACK::KeyedDictionary>) {
                // The map puts text keys before integer keys, which is not the order of their
                // encodings: "a" starts with 0x41 while the integer 1 is 0x09. Sorting on the
                // encoded bytes puts 1 first. The entries point at the map's elements to avoid
                // copying them.
                std::vector<std::pair<Bytes, const OPACK*>> entries;
                entries.reserve(value.size());
                for (const auto& [key, element] : value) entries.emplace_back(encodedKey(key), &element);
                std::sort(entries.begin(), entries.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
                encodeContainerStart(out, entries.size(), 0xE0, 0xEF);
                for (const auto& [key, element] : entries) {
                    out.insert(out.end(), key.begin(), key.end());
                    encodeInto(out, *element);
                }
                encodeContainerEnd(out, entries.size());
            } else {
                out.push_back(0x04);
            }
        },
        opack.value());
}

// The working state of one decode.
class OPACKReader {
public:
    explicit OPACKReader(std::span<const std::uint8_t> input) : input_(input) {}

    bool atEnd() const { return position_ == input_.size(); }

    RemoteResult<OPACK> decodeValue(std::size_t depth);

private:
    // Cannot wrap below zero, because position_ only advances after a check against the end of the
    // input.
    std::size_t remaining() const { return input_.size() - position_; }

    // Hands out a view into the input and leaves the position alone on failure. Comparing with
    // what remains, instead of adding count to the position, keeps a huge count from overflowing
    // the sum.
    RemoteResult<std::span<const std::uint8_t>> take(std::size_t count) {
        if (count > remaining()) return failure(RemoteProtocolError::malformed);
        const auto taken = input_.subspan(position_, count);
        position_ += count;
        return taken;
    }

    RemoteResult<std::uint64_t> readLittleEndian(std::size_t width) {
        const auto bytes = take(width);
        if (!bytes) return failure(bytes.error());
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < width; ++i) number |= std::uint64_t{(*bytes)[i]} << (8 * i);
        return number;
    }

    RemoteResult<OPACK> readInteger(std::size_t width);
    RemoteResult<OPACK> readText(std::uint64_t length);
    RemoteResult<OPACK> readBytes(std::uint64_t length);
    RemoteResult<OPACK> readReference(std::uint64_t index);
    RemoteResult<OPACK> readArray(std::optional<std::size_t> count, std::size_t depth);
    RemoteResult<OPACK> readDictionary(std::optional<std::size_t> count, std::size_t depth);
    RemoteResult<OPACK> remember(OPACK value);

    // Whether an open-ended container ends here: consumes the end marker when it does.
    bool consumeEndMarker() {
        // Exhausted input counts as no marker. The caller then asks decodeValue for another
        // element, which fails, so an unclosed container cannot loop forever.
        if (atEnd() || input_[position_] != endMarker) return false;
        ++position_;
        return true;
    }

    // Not owned, so the bytes must outlive the reader. Decoded values hold copies.
    std::span<const std::uint8_t> input_;
    std::size_t position_ = 0;
    // Remembered values in the order they were met; a back-reference names one by its position.
    // Containers, booleans, null, integers from -1 to 39 and empty texts or byte strings are left
    // out.
    std::vector<OPACK> table_;
    // Counts keys, elements and containers alike over the whole input.
    std::size_t valuesBegun_ = 0;
    // Bytes of texts and byte strings produced by back-references. A reference is one or two
    // bytes on the wire but may copy a 1 MiB entry, so without this bound a small frame could ask
    // for gigabytes; copies are limited by the input's own size instead.
    std::size_t copiedBytes_ = 0;
};

// Keeps one copy for later references and returns the other. Each call takes the next index, so
// remembering one kind of value more or less would make later references point at the wrong
// entries.
RemoteResult<OPACK> OPACKReader::remember(OPACK value) {
    if (table_.size() >= OPACK::maximumReferences) return failure(RemoteProtocolError::tooLarge);
    table_.push_back(value);
    return value;
}

RemoteResult<OPACK> OPACKReader::readInteger(std::size_t width) {
    const auto raw = readLittleEndian(width);
    if (!raw) return failure(raw.error());
    // For the single byte FE, 56 bits are unused: the left shift moves its sign bit to the top and
    // the signed shift back fills with ones, giving -2.
    const unsigned unusedBits = 64 - static_cast<unsigned>(width) * 8;
    // Sign-extend from the field's width.
    const auto number = unusedBits == 0 ? static_cast<std::int64_t>(*raw)
                                        : static_cast<std::int64_t>(*raw << unusedBits) >> unusedBits;
    // A small number sent in a wide form, such as 30 05, is accepted but takes no table index.
    if (isSmallInteger(number)) return OPACK::integer(number);
    return remember(OPACK::integer(number));
}

RemoteResult<OPACK> OPACKReader::readText(std::uint64_t length) {
    // Tested on the 64-bit length before it is narrowed to size_t, so a large length cannot turn
    // into a small one.
    if (length > OPACK::maximumPayloadSize) return failure(RemoteProtocolError::malformed);
    const auto bytes = take(static_cast<std::size_t>(length));
    if (!bytes) return failure(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    if (!base::isValidUtf8(text)) return failure(RemoteProtocolError::malformed);
    if (text.empty()) return OPACK::string({});
    return remember(OPACK::string(std::move(text)));
}

RemoteResult<OPACK> OPACKReader::readBytes(std::uint64_t length) {
    if (length > OPACK::maximumPayloadSize) return failure(RemoteProtocolError::tooLarge);
    const auto bytes = take(static_cast<std::size_t>(length));
    if (!bytes) return failure(bytes.error());
    if (bytes->empty()) return OPACK::bytes({});
    return remember(OPACK::bytes(Bytes(bytes->begin(), bytes->end())));
}

// Returns a copy of the entry without remembering it again, so references do not shift later
// indexes.
RemoteResult<OPACK> OPACKReader::readReference(std::uint64_t index) {
    if (index >= table_.size()) return failure(RemoteProtocolError::malformed);
    const OPACK& entry = table_[static_cast<std::size_t>(index)];
    std::size_t size = 0;
    if (const auto* text = entry.asString()) size = text->size();
    if (const auto* data = entry.asBytes()) size = data->size();
    copiedBytes_ += size;
    // An input of 1000 bytes may copy 4 * 1000 + 65536 = 69536 bytes in total over all its
    // references.
    if (copiedBytes_ > 4 * input_.size() + 65536) return failure(RemoteProtocolError::tooLarge);
    return entry;
}

RemoteResult<OPACK> OPACKReader::readArray(std::optional<std::size_t> count, std::size_t depth) {
    OPACK::Array elements;
    while (count ? elements.size() < *count : !consumeEndMarker()) {
        auto element = decodeValue(depth + 1);
        if (!element) return element;
        elements.push_back(std::move(*element));
    }
    return OPACK::array(std::move(elements));
}

// Keys go through decodeValue like elements, so they use table indexes and the value budget, and
// may be back-references themselves. One integer key is enough to give the keyed form. An empty or
// all-text dictionary comes back text-keyed, even if it was encoded from a KeyedDictionary.
RemoteResult<OPACK> OPACKReader::readDictionary(std::optional<std::size_t> count, std::size_t depth) {
    std::vector<std::pair<OPACKKey, OPACK>> entries;
    std::set<OPACKKey> seen;
    bool integerKeys = false;
    while (count ? entries.size() < *count : !consumeEndMarker()) {
        auto key = decodeValue(depth + 1);
        if (!key) return key;
        OPACKKey decodedKey;
        if (const auto* text = key->asString()) {
            decodedKey = OPACKKey::string(*text);
        } else if (const auto number = key->asInteger()) {
            decodedKey = OPACKKey::integer(*number);
            integerKeys = true;
        } else {
            return failure(RemoteProtocolError::malformed);
        }
        // A repeated key fails the decode instead of letting one entry win. Keys are compared
        // after decoding, so 0D and 30 05 are both the integer 5, while the text "5" stays
        // distinct.
        if (!seen.insert(decodedKey).second) return failure(RemoteProtocolError::malformed);
        auto element = decodeValue(depth + 1);
        if (!element) return element;
        entries.emplace_back(std::move(decodedKey), std::move(*element));
    }
    if (integerKeys) {
        OPACK::KeyedDictionary keyed;
        for (auto& [key, element] : entries) keyed.emplace(std::move(key), std::move(element));
        return OPACK::keyedDictionary(std::move(keyed));
    }
    OPACK::Dictionary dictionary;
    for (auto& [key, element] : entries) {
        // std::get finds a string each time, because integerKeys is false only when every key was
        // a text.
        dictionary.emplace(std::get<std::string>(std::move(key.value)), std::move(element));
    }
    return OPACK::dictionary(std::move(dictionary));
}

// The outermost value has depth 0, and an element at depth 33 is refused. A tag that matches no
// range below, such as a misplaced end marker, is malformed.
RemoteResult<OPACK> OPACKReader::decodeValue(std::size_t depth) {
    ++valuesBegun_;
    if (depth > OPACK::maximumDepth || valuesBegun_ > OPACK::maximumValues || atEnd()) {
        return failure(RemoteProtocolError::tooLarge);
    }
    const std::uint8_t tag = input_[position_++];
    if (tag == 0x01 || tag == 0x02) return OPACK::boolean(tag == 0x01);
    if (tag == 0x04) return OPACK::null();
    if (tag == 0x05) {
        const auto bytes = take(16);
        if (!bytes) return failure(bytes.error());
        std::array<std::uint8_t, 16> raw{};
        std::copy(bytes->begin(), bytes->end(), raw.begin());
        return remember(OPACK::uuid(raw));
    }
    if (tag == 0x06) {
        const auto raw = readLittleEndian(8);
        if (!raw) return failure(raw.error());
        return remember(OPACK::time(*raw));
    }
    if (tag >= 0x07 && tag <= 0x2F) return OPACK::integer(std::int64_t{tag} - 8);
    // The tags 0x30 to 0x33 stand for 1, 2, 4 and 8 bytes.
    if (tag >= 0x30 && tag <= 0x33) return readInteger(std::size_t{1} << (tag - 0x30));
    if (tag == 0x35) {
        const auto raw = readLittleEndian(4);
        if (!raw) return failure(raw.error());
        return remember(OPACK::real(std::bit_cast<float>(static_cast<std::uint32_t>(*raw))));
    }
    if (tag == 0x36) {
        const auto raw = readLittleEndian(8);
        if (!raw) return failure(raw.error());
        return remember(OPACK::real(std::bit_cast<double>(*raw)));
    }
    if (tag >= 0x40 && tag <= 0x60) return readText(tag - 0x40u);
    if (tag >= 0x61 && tag <= 0x64) {
        const auto length = readLittleEndian(tag - 0x60u);
        if (!length) return failure(length.error());
        return readText(*length);
    }
    if (tag >= 0x70 && tag <= 0x90) return readBytes(tag - 0x70u);
    if (tag >= 0x91 && tag <= 0x94) {
        const auto length = readLittleEndian(std::size_t{1} << (tag - 0x91));
        if (!length) return failure(length.error());
        return readBytes(*length);
    }
    // Indexes 0 to 32 sit in the tag. The longer forms carry the index with no offset added, so A5
    // and C1 05 name the same entry.
    if (tag >= 0xA0 && tag <= 0xC0) return readReference(tag - 0xA0u);
    if (tag >= 0xC1 && tag <= 0xC4) {
        const auto index = readLittleEndian(tag - 0xC0u);
        if (!index) return failure(index.error());
        return readReference(*index);
    }
    if (tag >= 0xD0 && tag <= 0xDE) return readArray(std::size_t{tag} - 0xD0, depth);
    if (tag == 0xDF) return readArray(std::nullopt, depth);
    if (tag >= 0xE0 && tag <= 0xEE) return readDictionary(std::size_t{tag} - 0xE0, depth);
    if (tag == 0xEF) return readDictionary(std::nullopt, depth);
    return failure(RemoteProtocolError::malformed);
}

}  // namespace

Bytes OPACK::encode() const {
    Bytes out;
    encodeInto(out, *this);
    return out;
}

RemoteResult<OPACK> OPACK::decode(std::span<const std::uint8_t> input) {
    if (input.size() > maximumInputSize) return failure(RemoteProtocolError::tooLarge);
    OPACKReader reader(input);
    auto value = reader.decodeValue(0);
    if (!value) return value;
    // Bytes left over after the first value invalidate the whole input.
    if (!reader.atEnd()) return failure(RemoteProtocolError::malformed);
    return value;
}

// The returned pointer refers to an entry inside this value and must not outlive it.
const OPACK* OPACK::valueForKey(std::string_view key) const {
    const auto* dictionary = asDictionary();
    if (dictionary == nullptr) return nullptr;
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : &found->second;
}

// Integers beyond 2^53 in magnitude may be rounded by the conversion. A boolean gives none.
std::optional<double> OPACK::doubleValue() const {
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*number);
    if (const auto* number = std::get_if<double>(&value_)) return *number;
    return std::nullopt;
}

std::optional<std::int64_t> OPACK::asInteger() const {
    if (const auto* number = std::get_if<std::int64_t>(&value_)) return *number;
    return std::nullopt;
}

void dictionarySetOrRemoveOPACK(OPACK::Dictionary& dictionary, std::string_view key,
                                std::optional<OPACK> value) {
    if (value) {
        // Replaces an existing entry, where emplace would keep the old one. Removing a key that is
        // not there does nothing.
        dictionary.insert_or_assign(std::string(key), std::move(*value));
    } else if (const auto found = dictionary.find(key); found != dictionary.end()) {
        dictionary.erase(found);
    }
}

}  // namespace tarnwick
