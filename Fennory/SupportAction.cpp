/*
 * Reads the two-way variant behind a support action, giving a null pointer for the alternative it
 * does not hold.
 */
#include "Fennory/SupportAction.hpp"

namespace fennory {

const std::string* SupportAction::openedURL() const {
    const auto* open = std::get_if<OpenURL>(&value_);
    return open ? &open->url : nullptr;
}

const SupportMailDraft* SupportAction::draft() const {
    return std::get_if<SupportMailDraft>(&value_);
}

std::optional<std::string> SupportAction::url() const {
    if (const auto* open = openedURL()) return *open;
    // Not an opened URL, so the variant holds a draft and the pointer is not null.
    return draft()->mailtoURL();
}

}  // namespace fennory
