#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/Localization/LocalizedBundle.hpp"

namespace orvanta {

// The texts of the menu and the preferences window, looked up in the interface language at the
// moment they are drawn. Without a language manager they come from the English table.
class InterfaceTexts {
public:
    explicit InterfaceTexts(const LocalizationManager* localization = nullptr)
        : localization_(localization) {}

    LocalizedBundle bundle() const;
    std::string operator()(std::string_view key) const { return bundle().text(key); }
    std::string format(std::string_view key, const std::vector<FormatArgument>& arguments) const {
        return bundle().format(key, arguments);
    }
    bool rightToLeft() const { return localization_ != nullptr && localization_->isRightToLeft(); }
    const LocalizationManager* localization() const { return localization_; }

private:
    const LocalizationManager* localization_;
};

}  // namespace orvanta
