#pragma once

#include <QWidget>

namespace orvanta {

// The line between two rows of one SettingsSection, stopping short of the card's rounded edges.
class SettingsSectionDivider final : public QWidget {
public:
    explicit SettingsSectionDivider(QWidget* parent = nullptr);
};

}  // namespace orvanta
