#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

constexpr double secondaryTextLeastContrast = 4.6;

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

}  // namespace

double textContrast(const QColor& one, const QColor& other) {
    const double a = secondaryLuminance(one);
    const double b = secondaryLuminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor secondaryTextColour(const QPalette& palette) {
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    // From halfway towards the window back to the text colour itself, the first that reads well.
    for (double share = 0.5; share > 0.0; share -= 0.05) {
        const QColor candidate = secondaryBlend(text, window, share);
        if (textContrast(candidate, window) >= secondaryTextLeastContrast &&
            textContrast(candidate, base) >= secondaryTextLeastContrast)
            return candidate;
    }
    return text;
}

QString secondaryText(const QString& rest) {
    return QStringLiteral("color: %1; %2").arg(secondaryTextColour(QGuiApplication::palette()).name(), rest);
}

}  // namespace orvanta
