#include "Base/Graphemes.hpp"

#include <unicode/ubrk.h>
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

}  // namespace base
