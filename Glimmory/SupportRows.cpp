#include "Glimmory/SupportRows.hpp"

#include <QVBoxLayout>

#include "Fennory/SupportDiagnostics.hpp"
#include "Glimmory/SupportRowLabel.hpp"
#include "Glimmory/SupportVersionRow.hpp"

namespace glimmory {

namespace {

using fennory::SupportAction;
using fennory::SupportRowKind;

struct SupportRowLook {
    const fennory::SupportCopy::Row* copy;
    const char* symbol;
};

SupportRowLook supportRowLook(SupportRowKind kind, const fennory::SupportCopy& copy) {
    switch (kind) {
        case SupportRowKind::rate: return {&copy.rate, "star.fill"};
        case SupportRowKind::contactEmail: return {&copy.contact, "envelope.fill"};
        case SupportRowKind::contactWebsite: return {&copy.contactWebsite, "globe"};
        case SupportRowKind::privacy: return {&copy.privacy, "hand.raised.fill"};
        case SupportRowKind::terms: return {&copy.terms, "doc.text.fill"};
        case SupportRowKind::website: return {&copy.website, "globe"};
        case SupportRowKind::version: break;
    }
    return {nullptr, ""};
}

std::optional<SupportAction> supportRowAction(SupportRowKind kind, const fennory::SupportContent& content) {
    const auto open = [](std::optional<std::string> url) -> std::optional<SupportAction> {
        if (!url) return std::nullopt;
        return SupportAction::openURL(std::move(*url));
    };
    const auto& links = content.links;
    switch (kind) {
        case SupportRowKind::rate: return open(links.appStoreReviewURL());
        case SupportRowKind::contactEmail: {
            // Gathered afresh with every build of the row, so the details are current.
            auto draft = content.mailDraft(fennory::SupportDiagnostics::current());
            if (!draft) return std::nullopt;
            return SupportAction::email(std::move(*draft));
        }
        case SupportRowKind::contactWebsite:
            return open(fennory::SupportLinks::validatedWebURL(links.contactURL));
        case SupportRowKind::privacy: return open(fennory::SupportLinks::validatedWebURL(links.privacyURL));
        case SupportRowKind::terms: return open(fennory::SupportLinks::validatedWebURL(links.termsURL));
        case SupportRowKind::website: return open(fennory::SupportLinks::validatedWebURL(links.websiteURL));
        case SupportRowKind::version: break;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<SupportRowKind>& SupportRows::defaultRows() {
    static const std::vector<SupportRowKind> rows(fennory::allSupportRowKinds.begin(),
                                                  fennory::allSupportRowKinds.end());
    return rows;
}

SupportRows::SupportRows(fennory::SupportContent content, std::vector<SupportRowKind> rows,
                         bool showBuildNumber, std::string versionPrefix, SupportSectionStyle style,
                         SupportActionButton::OnStart onStart, SupportActionButton::OnResult onResult,
                         SupportOpener opener, QWidget* parent)
    : QWidget(parent) {
    setObjectName("supportRows");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const auto contactURL = fennory::SupportLinks::validatedWebURL(content.links.contactURL);
    for (const auto kind : content.visibleRows(rows)) {
        const auto rowStyle = style.rowStyle(kind);
        QWidget* widget = nullptr;
        if (kind == SupportRowKind::version) {
            widget = new SupportVersionRow(content.identity, content.copy, showBuildNumber, versionPrefix,
                                           rowStyle.tint, rowStyle.iconWidth, this);
            widget->setMinimumHeight(static_cast<int>(rowStyle.minimumHeight));
        } else {
            auto action = supportRowAction(kind, content);
            if (!action) continue;
            const auto look = supportRowLook(kind, content.copy);
            auto* label =
                new SupportRowLabel(look.copy->title, look.copy->subtitle, look.symbol, rowStyle.tint,
                                    rowStyle.iconWidth, SupportRowAccessory::external);
            auto* button = new SupportActionButton(std::move(*action), content.copy, contactURL,
                                                   rowStyle.minimumHeight, onStart, onResult, label, this);
            button->setOpener(opener);
            widget = button;
        }
        widget->setObjectName(QString::fromUtf8(fennory::rawValue(kind).data()));
        layout->addWidget(widget);
        shown_.push_back(kind);
    }
}

QWidget* SupportRows::row(SupportRowKind kind) const {
    return findChild<QWidget*>(QString::fromUtf8(fennory::rawValue(kind).data()), Qt::FindDirectChildrenOnly);
}

}  // namespace glimmory
