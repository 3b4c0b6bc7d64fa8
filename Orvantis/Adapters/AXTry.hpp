#pragma once

#include <expected>
#include <utility>

// Returns the failure of `expression` (a std::expected) from the enclosing function, else binds
// its value to `name`.
#define ORVANTA_AX_TRY(name, expression)                                 \
    auto name##Outcome_ = (expression);                                  \
    if (!name##Outcome_) return std::unexpected(name##Outcome_.error()); \
    auto name = std::move(*name##Outcome_)
// Returns the failure of `expression` from the enclosing function.
#define ORVANTA_AX_CHECK(expression)                             \
    do {                                                         \
        auto checked_ = (expression);                            \
        if (!checked_) return std::unexpected(checked_.error()); \
    } while (false)
