/*
 * Lays out the heading as an optional icon followed by the name above the version, in a column
 * that takes the spare width. The labels exist before the constructor's body runs, which then
 * styles them and joins their texts into the accessible name.
 */
#include "Glimmory/AppIdentityHeader.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Glimmory/SupportRowLabel.hpp"

namespace glimmory {

AppIdentityHeader::AppIdentityHeader(const fennory::AppIdentity& identity, const fennory::SupportCopy& copy,
                                     bool showBuildNumber, QWidget* icon, QWidget* parent)
    : QWidget(parent),
      name_(new QLabel(supportText(identity.name), this)),
      version_(
          new QLabel(supportText(identity.versionText(showBuildNumber, "v", copy.unknownVersion)), this)) {
    setObjectName("appIdentityHeader");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    if (icon) {
        // The header becomes the icon's owner and deletes it along with itself.
        icon->setParent(this);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    name_->setObjectName("appName");
    name_->setWordWrap(true);
    QFont title = name_->font();
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setWeight(QFont::DemiBold);
    name_->setFont(title);
    texts->addWidget(name_);
    version_->setObjectName("appVersion");
    // Keeps the parts of "v2.1 (57)" in order in a right-to-left interface.
    version_->setLayoutDirection(Qt::LeftToRight);
    version_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(version_);
    row->addLayout(texts, 1);
    // Taken once from the labels, so a later change to their texts does not reach it.
    setAccessibleName(name_->text() + ", " + version_->text());
}

}  // namespace glimmory
