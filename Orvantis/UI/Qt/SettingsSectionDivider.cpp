#include "Orvantis/UI/Qt/SettingsSectionDivider.hpp"

#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

#include <QFrame>
#include <QHBoxLayout>

namespace orvanta {

SettingsSectionDivider::SettingsSectionDivider(QWidget* parent) : QWidget(parent) {
    setObjectName("sectionDivider");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setTonedStyleSheet(line, "color: palette(mid);");
    layout->addWidget(line);
}

}  // namespace orvanta
