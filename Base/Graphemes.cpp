#include "Base/Graphemes.hpp"

#include <unicode/ubrk.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <memory>

namespace base {

std::optional<std::size_t> graphemeCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    // Reject malformed UTF-8 up front: the break iterator would silently count replacement
    // characters instead.
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16Length = 0;
    u_strFromUTF8(nullptr, 0, &utf16Length, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;

    status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status), &utext_close);
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status), &ubrk_close);
    if (U_FAILURE(status)) return std::nullopt;
    ubrk_setUText(iterator.get(), text.get(), &status);
    if (U_FAILURE(status)) return std::nullopt;

    std::size_t count = 0;
    ubrk_first(iterator.get());
    while (ubrk_next(iterator.get()) != UBRK_DONE) ++count;
    return count;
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
    int32_t needed = unorm2_normalize(nfd, text.data(), length, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    std::u16string result(static_cast<std::size_t>(needed), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(nfd, text.data(), length, result.data(), needed, &status);
    if (U_FAILURE(status)) return std::nullopt;
    return result;
}

}  // namespace

bool canonicallyEqual(std::u16string_view first, std::u16string_view second) {
    if (first == second) return true;
    const auto left = decomposed(first);
    const auto right = decomposed(second);
    return left && right && *left == *right;
}

}  // namespace base
