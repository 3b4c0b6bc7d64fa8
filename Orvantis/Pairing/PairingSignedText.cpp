/*
 * Appends each element through text(), so the separator rule lives in one place.
 */
#include "Orvantis/Pairing/PairingSignedText.hpp"

namespace orvanta {

void PairingSignedText::separate() {
    // A flag is needed because text_ may still be empty after an empty first element: "" followed
    // by "b" must give "|b", not "b".
    if (!empty_) text_ += '|';
    empty_ = false;
}

PairingSignedText& PairingSignedText::text(std::string_view value) {
    separate();
    text_ += value;
    return *this;
}

PairingSignedText& PairingSignedText::optionalText(const std::optional<std::string>& value) {
    return text(value ? std::string_view(*value) : std::string_view());
}

PairingSignedText& PairingSignedText::integer(std::int64_t value) {
    return text(std::to_string(value));
}

PairingSignedText& PairingSignedText::optionalInteger(const std::optional<std::int64_t>& value) {
    return value ? integer(*value) : text({});
}

PairingSignedText& PairingSignedText::boolean(bool value) {
    return text(value ? "1" : "0");
}

}  // namespace orvanta
