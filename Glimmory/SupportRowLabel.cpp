#include "Glimmory/SupportRowLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Glimmory/SupportSymbol.hpp"

namespace glimmory {

QString supportText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

SupportRowLabel::SupportRowLabel(const std::string& title, const std::optional<std::string>& subtitle,
                                 const std::string& systemImage, const QColor& tint, double iconWidth,
                                 SupportRowAccessory accessory, QWidget* parent)
    : QWidget(parent),
      symbol_(makeSupportSymbol(systemImage, tint, static_cast<int>(iconWidth), this)),
      title_(new QLabel(supportText(title), this)) {
    setObjectName("supportRowLabel");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_->setObjectName("supportRowTitle");
    title_->setWordWrap(true);
    texts->addWidget(title_);
    if (subtitle && !subtitle->empty()) {
        subtitle_ = new QLabel(supportText(*subtitle), this);
        subtitle_->setObjectName("supportRowSubtitle");
        subtitle_->setWordWrap(true);
        QFont footnote = subtitle_->font();
        footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
        subtitle_->setFont(footnote);
        subtitle_->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(subtitle_);
    }
    row->addLayout(texts, 1);
    row->addSpacing(12);
    if (accessory != SupportRowAccessory::none) {
        accessory_ = makeSupportSymbol(
            accessory == SupportRowAccessory::forward ? "chevron.forward" : "arrow.up.forward",
            palette().color(QPalette::PlaceholderText), 0, this);
        accessory_->setObjectName("supportRowAccessory");
        row->addWidget(accessory_, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QString name = title_->text();
    if (subtitle_) name += ", " + subtitle_->text();
    setAccessibleName(name);
}

}  // namespace glimmory
