#include "Glimmory/SupportSymbol.hpp"

#include <QIcon>

#include <array>
#include <utility>

namespace glimmory {

namespace {

struct SupportSymbolEntry {
    std::string_view name;
    const char* themeIcon;
    const char* glyph;
};

constexpr std::array<SupportSymbolEntry, 11> supportSymbolTable{{
    {"star.fill", "starred", "★"},
    {"envelope.fill", "mail-message-new", "✉"},
    {"globe", "web-browser", "◎"},
    {"hand.raised.fill", "security-high", "✋"},
    {"doc.text.fill", "text-x-generic", "☰"},
    {"info.circle.fill", "dialog-information", "ⓘ"},
    {"doc.on.doc", "edit-copy", "⧉"},
    {"checkmark", "object-select", "✓"},
    {"chevron.forward", "go-next", "›"},
    {"arrow.up.forward", "", "↗"},
    {"exclamationmark.triangle.fill", "dialog-warning", "⚠"},
}};

const SupportSymbolEntry* supportSymbolEntry(std::string_view name) {
    for (const auto& entry : supportSymbolTable) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

void setSupportSymbol(QLabel* label, std::string_view name, const QColor& tint) {
    const auto* entry = supportSymbolEntry(name);
    label->setProperty("supportSymbol", QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    const QIcon icon = entry && *entry->themeIcon ? QIcon::fromTheme(entry->themeIcon) : QIcon();
    if (!icon.isNull()) {
        const int edge = label->fontMetrics().height();
        label->setPixmap(icon.pixmap(edge, edge));
        return;
    }
    label->setText(entry ? QString::fromUtf8(entry->glyph) : QString());
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(tint.name(QColor::HexArgb)));
}

QLabel* makeSupportSymbol(std::string_view name, const QColor& tint, int minimumWidth, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("supportSymbol");
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(minimumWidth);
    // The row's own text names it; the symbol is decoration.
    label->setAccessibleName(QString());
    setSupportSymbol(label, name, tint);
    return label;
}

}  // namespace glimmory
