/*
 * Splits text into grapheme clusters with ICU's character break iterator, and compares texts by
 * their canonical decompositions. The two UTF-8 functions share characterBreaks, which rejects
 * malformed text and leaves the iterator at offset 0, so each ubrk_next returns the byte offset
 * where one more cluster ends. graphemeEnds runs an iterator straight over UTF-16, so its offsets
 * count code units.
 */
#include "Base/Graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>
#include <utility>

namespace base {

namespace {

using TextHandle = std::unique_ptr<UText, decltype(&utext_close)>;
using BreakHandle = std::unique_ptr<UBreakIterator, decltype(&ubrk_close)>;

// A character break iterator over the text, whose boundaries are UTF-8 byte offsets; none for
// malformed UTF-8, which the iterator would otherwise read as replacement characters.
std::optional<std::pair<TextHandle, BreakHandle>> characterBreaks(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16Length = 0;
    // With no destination this only measures and validates: well-formed text that is not empty
    // ends in U_BUFFER_OVERFLOW_ERROR, which counts as success here.
    u_strFromUTF8(nullptr, 0, &utf16Length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;

    // ICU calls do nothing when the status they are given already holds a failure, so the overflow
    // from measuring must be cleared first.
    status = U_ZERO_ERROR;
    TextHandle text(utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status),
                    &utext_close);
    if (U_FAILURE(status)) return std::nullopt;
    BreakHandle iterator(ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status), &ubrk_close);
    if (U_FAILURE(status)) return std::nullopt;
    ubrk_setUText(iterator.get(), text.get(), &status);
    if (U_FAILURE(status)) return std::nullopt;
    ubrk_first(iterator.get());
    // The UText refers to the caller's bytes, which must outlive the pair. The pair destroys its
    // second member first, so the iterator closes before its text.
    return std::pair{std::move(text), std::move(iterator)};
}

}  // namespace

std::optional<std::size_t> graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    auto breaks = characterBreaks(utf8);
    if (!breaks) return std::nullopt;
    std::size_t count = 0;
    while (ubrk_next(breaks->second.get()) != UBRK_DONE) ++count;
    return count;
}

std::optional<std::string_view> graphemePrefix(std::string_view utf8, std::size_t count) {
    if (utf8.empty()) return utf8;
    auto breaks = characterBreaks(utf8);
    if (!breaks) return std::nullopt;
    // For "e", a two-byte combining acute and "x", a count of 1 gives end 3, which keeps the
    // accent with its letter. A count of 0 gives an empty prefix, though malformed text still
    // fails.
    std::size_t end = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        const auto boundary = ubrk_next(breaks->second.get());
        if (boundary == UBRK_DONE) break;
        end = static_cast<std::size_t>(boundary);
    }
    return utf8.substr(0, end);
}

std::vector<std::size_t> graphemeEnds(std::u16string_view text) {
    std::vector<std::size_t> ends;
    if (text.empty()) return ends;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_CHARACTER, nullptr, text.data(), static_cast<int32_t>(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status)) {
        // Without a break iterator every code unit stands alone; never split a text into less.
        for (std::size_t index = 1; index <= text.size(); ++index) ends.push_back(index);
        return ends;
    }
    ubrk_first(iterator.get());
    for (int32_t end = ubrk_next(iterator.get()); end != UBRK_DONE; end = ubrk_next(iterator.get())) {
        ends.push_back(static_cast<std::size_t>(end));
    }
    return ends;
}

namespace {

std::optional<std::u16string> decomposed(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto length = static_cast<int32_t>(text.size());
    // The first pass only measures, since decomposing can lengthen the text: the single unit
    // U+00E9 becomes U+0065 U+0301.
    int32_t needed = unorm2_normalize(nfd, text.data(), length, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string result(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(nfd, text.data(), length, result.data(), needed, &status);
    // The buffer has no room for a terminator, which ICU reports as a warning; U_FAILURE does not
    // count warnings.
    if (U_FAILURE(status)) return std::nullopt;
    return result;
}

}  // namespace

bool canonicallyEqual(std::u16string_view first, std::u16string_view second) {
    if (first == second) return true;
    const auto left = decomposed(first);
    const auto right = decomposed(second);
    // A text that could not be decomposed equals nothing but an identical text, which has already
    // returned true above.
    return left && right && *left == *right;
}

}  // namespace base
