#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvanta {

namespace {

constexpr double secondaryTextLeastContrast = 4.6;
constexpr double boundaryLeastContrast = 3.2;
constexpr const char* tonedSheetProperty = "orvantaTonedStyleSheet";

double secondaryLuminance(const QColor& colour) {
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor secondaryBlend(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

bool readsOnPalette(const QColor& colour, const QPalette& palette, double least) {
    return textContrast(colour, palette.color(QPalette::Window)) >= least &&
           textContrast(colour, palette.color(QPalette::Base)) >= least;
}

struct ToneName {
    TextTone tone;
    const char* name;
    QColor hue;
};

const std::array<ToneName, 5>& toneNames() {
    static const std::array<ToneName, 5> names{{
        {TextTone::secondary, "{secondary}", QColor()},
        {TextTone::warning, "{warning}", QColor(0xd9, 0x82, 0x2b)},
        {TextTone::danger, "{danger}", QColor(0xd7, 0x00, 0x15)},
        {TextTone::success, "{success}", QColor(0x2e, 0x9d, 0x4f)},
        {TextTone::accent, "{accent}", QColor(0x1e, 0x6f, 0xd9)},
    }};
    return names;
}

// Gives the widgets the new palette's colours once the application's palette has changed. Qt
// freezes the palette of every widget its style sheets draw when it polishes one: such a widget
// keeps the old theme's colours until it is polished again, and a toned sheet needs its tones
// worked out anew. The event reaches each widget in turn, before the widget takes the new palette
// itself, so the work is done once, after all of them.
class TonedStyleFollower final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange && watched->isWidgetType() && !pending_) {
            pending_ = true;
            QMetaObject::invokeMethod(
                this, [this] { refresh(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void refresh() {
        pending_ = false;
        const QPalette palette = QGuiApplication::palette();
        for (auto* widget : QApplication::allWidgets()) {
            if (!widget->style()->inherits("QStyleSheetStyle")) continue;
            const QVariant sheet = widget->property(tonedSheetProperty);
            if (sheet.isValid()) {
                const QString resolved = resolveTones(sheet.toString(), palette);
                if (widget->styleSheet() != resolved) widget->setStyleSheet(resolved);
            }
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
            widget->update();
        }
    }

    bool pending_ = false;
};

void followPaletteChanges() {
    static QPointer<TonedStyleFollower> follower;
    if (follower || !qApp) return;
    follower = new TonedStyleFollower(qApp);
    qApp->installEventFilter(follower);
}

}  // namespace

double textContrast(const QColor& one, const QColor& other) {
    const double a = secondaryLuminance(one);
    const double b = secondaryLuminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The text colour blended towards the window, from `share` of the way back to the text colour
// itself in steps, the first that reads at `leastContrast`.
static QColor textTowardsWindow(const QPalette& palette, double share, double leastContrast) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    for (; share > 0.0; share -= 0.05) {
        const QColor candidate = secondaryBlend(text, window, share);
        if (readsOnPalette(candidate, palette, leastContrast)) return candidate;
    }
    return text;
}

QColor secondaryTextColour(const QPalette& palette) {
    // From halfway towards the window back to the text colour itself, the first that reads well.
    return textTowardsWindow(palette, 0.5, secondaryTextLeastContrast);
}

QColor toneColour(TextTone tone, const QPalette& palette) {
    if (tone == TextTone::secondary) return secondaryTextColour(palette);
    const auto& names = toneNames();
    return readableTextColour(
        std::find_if(names.begin(), names.end(), [tone](const auto& n) { return n.tone == tone; })->hue,
        palette);
}

QColor readableTextColour(const QColor& hue, const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    // The hue itself where it reads, else turned towards the text colour a step at a time.
    for (double share = 0.0; share < 1.0; share += 0.05) {
        const QColor candidate = secondaryBlend(hue, text, share);
        if (readsOnPalette(candidate, palette, secondaryTextLeastContrast)) return candidate;
    }
    return text;
}

QColor controlBoundaryColour(const QPalette& palette) {
    return textTowardsWindow(palette, 0.6, boundaryLeastContrast);
}

QString secondaryText(const QString& rest) {
    return tonedText(TextTone::secondary, rest);
}

QString tonedText(TextTone tone, const QString& rest) {
    const auto& names = toneNames();
    const auto* name =
        std::find_if(names.begin(), names.end(), [tone](const auto& n) { return n.tone == tone; })->name;
    return QStringLiteral("color: %1; %2").arg(QLatin1String(name), rest);
}

QString readableTone(const QColor& hue) {
    return QStringLiteral("{readable:%1}").arg(hue.name());
}

QString resolveTones(const QString& sheet, const QPalette& palette) {
    QString resolved = sheet;
    for (const auto& name : toneNames())
        resolved.replace(QLatin1String(name.name), toneColour(name.tone, palette).name());
    // The theme's own link colour, where it reads; a dark theme's blue often does not quite.
    resolved.replace(QLatin1String("{link}"),
                     readableTextColour(palette.color(QPalette::Link), palette).name());
    static const QRegularExpression readable(QStringLiteral("\\{readable:(#[0-9a-fA-F]{6})\\}"));
    for (auto match = readable.match(resolved); match.hasMatch(); match = readable.match(resolved))
        resolved.replace(match.capturedStart(), match.capturedLength(),
                         readableTextColour(QColor(match.captured(1)), palette).name());
    return resolved;
}

void setTonedStyleSheet(QWidget* widget, const QString& sheet) {
    if (!sheet.contains(QLatin1Char('{'))) {
        widget->setProperty(tonedSheetProperty, QVariant());
        widget->setStyleSheet(sheet);
        return;
    }
    followPaletteChanges();
    widget->setProperty(tonedSheetProperty, sheet);
    widget->setStyleSheet(resolveTones(sheet, QGuiApplication::palette()));
}

}  // namespace orvanta
