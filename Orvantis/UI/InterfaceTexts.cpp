/*
 * Picks the bundle afresh for each lookup: the manager's, or a built-in English one.
 */
#include "Orvantis/UI/InterfaceTexts.hpp"

namespace orvanta {

LocalizedBundle InterfaceTexts::bundle() const {
    if (localization_ != nullptr) return localization_->localizedBundle();
    return LocalizedBundle(&StringCatalog::builtIn(), "en", "en_US");
}

}  // namespace orvanta
