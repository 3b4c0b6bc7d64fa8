#include "Glimmory/SupportSymbol.hpp"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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

// The theme's icon by its name, or by its symbolic variant, which is all some themes have
// (Adwaita has "edit-copy-symbolic" and no "edit-copy").
QIcon supportThemeIcon(const char* name) {
    if (!*name) return {};
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (icon.isNull()) icon = QIcon::fromTheme(QString::fromLatin1(name) + QStringLiteral("-symbolic"));
    return icon;
}

// The copy mark and the check drawn in the tint, for a desktop whose theme has neither: their
// glyphs are missing from many fonts and come out as an empty box.
QPixmap drawnSupportSymbol(std::string_view name, const QColor& tint, int edge, qreal scale) {
    if (name != "doc.on.doc" && name != "checkmark") return {};
    QPixmap image(QSize(edge, edge) * scale);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = edge / 16.0;
    QPen pen(tint, 1.4 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    if (name == "checkmark") {
        const QPointF tick[] = {{3 * unit, 8.5 * unit}, {6.5 * unit, 12 * unit}, {13 * unit, 4 * unit}};
        painter.drawPolyline(tick, 3);
    } else {
        // Two sheets, the front one hiding the back one's corner.
        const QRectF front(5.5 * unit, 1.5 * unit, 9 * unit, 10 * unit);
        const QRectF back(1.5 * unit, 4.5 * unit, 9 * unit, 10 * unit);
        painter.drawRoundedRect(front, 1.5 * unit, 1.5 * unit);
        QPainterPath uncovered;
        uncovered.addRect(QRectF(0, 0, edge, edge));
        QPainterPath covered;
        covered.addRect(front.adjusted(-1.2 * unit, -1.2 * unit, 1.2 * unit, 1.2 * unit));
        painter.setClipPath(uncovered.subtracted(covered));
        painter.drawRoundedRect(back, 1.5 * unit, 1.5 * unit);
    }
    return image;
}

}  // namespace

void setSupportSymbol(QLabel* label, std::string_view name, const QColor& tint) {
    const auto* entry = supportSymbolEntry(name);
    label->setProperty("supportSymbol", QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    const int edge = label->fontMetrics().height();
    const QIcon icon = entry ? supportThemeIcon(entry->themeIcon) : QIcon();
    if (!icon.isNull()) {
        label->setPixmap(icon.pixmap(edge, edge));
        return;
    }
    if (const QPixmap drawn = drawnSupportSymbol(name, tint, edge, label->devicePixelRatioF());
        !drawn.isNull()) {
        label->setPixmap(drawn);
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
