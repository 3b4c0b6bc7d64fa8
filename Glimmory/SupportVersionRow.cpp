#include "Glimmory/SupportVersionRow.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "Glimmory/SupportRowLabel.hpp"
#include "Glimmory/SupportSymbol.hpp"

namespace glimmory {

SupportVersionRow::SupportVersionRow(const fennory::AppIdentity& identity, const fennory::SupportCopy& copy,
                                     bool showBuildNumber, const std::string& prefix, const QColor& tint,
                                     double iconWidth, QWidget* parent)
    : QWidget(parent),
      value_(
          new QLabel(supportText(identity.versionText(showBuildNumber, prefix, copy.unknownVersion)), this)) {
    setObjectName("version");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(makeSupportSymbol("info.circle.fill", tint, static_cast<int>(iconWidth), this), 0,
                   Qt::AlignVCenter);
    auto* title = new QLabel(supportText(copy.versionTitle), this);
    title->setWordWrap(true);
    row->addWidget(title, 1);
    value_->setObjectName("versionText");
    // Digits, dots and the build's parentheses keep their order in right-to-left languages.
    value_->setLayoutDirection(Qt::LeftToRight);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(value_, 0, Qt::AlignVCenter);
    setMinimumHeight(32);
    setAccessibleName(title->text());
    setAccessibleDescription(value_->text());
}

}  // namespace glimmory
