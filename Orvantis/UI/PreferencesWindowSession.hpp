#pragma once

#include <optional>

namespace orvanta {

// The one preferences window. The window itself is not built yet, so showing it only remembers
// which tab was asked for.
class PreferencesWindowSession {
public:
    void show(int tab, bool restoreLastTab) {
        if (!restoreLastTab) rememberedTab_ = tab;
        ++showCount_;
    }
    bool hasVisibleWindow() const { return false; }
    int rememberedTab() const { return rememberedTab_; }
    int showCount() const { return showCount_; }

private:
    int rememberedTab_ = 0;
    int showCount_ = 0;
};

}  // namespace orvanta
