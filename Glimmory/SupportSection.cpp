#include "Glimmory/SupportSection.hpp"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "Glimmory/SupportRowLabel.hpp"

namespace glimmory {

SupportSection::SupportSection(fennory::SupportContent content, std::vector<fennory::SupportRowKind> rows,
                               bool showBuildNumber, std::string versionPrefix, SupportSectionStyle style,
                               SupportActionButton::OnStart onStart, SupportActionButton::OnResult onResult,
                               SupportOpener opener, QWidget* parent)
    : QWidget(parent) {
    setObjectName("supportSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content.visibleRows(rows).empty()) {
        setVisible(false);
        return;
    }
    header_ = new QLabel(supportText(content.copy.sectionTitle), this);
    header_->setObjectName("supportSectionHeader");
    QFont bold = header_->font();
    bold.setBold(true);
    header_->setFont(bold);
    layout->addWidget(header_);
    auto* card = new QFrame(this);
    card->setFrameShape(QFrame::StyledPanel);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 4, 12, 4);
    rows_ =
        new SupportRows(std::move(content), std::move(rows), showBuildNumber, std::move(versionPrefix),
                        std::move(style), std::move(onStart), std::move(onResult), std::move(opener), card);
    cardLayout->addWidget(rows_);
    layout->addWidget(card);
}

}  // namespace glimmory
