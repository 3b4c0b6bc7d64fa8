/*
 * The knob counts steps from the lowest threshold, and dBm values are converted on the way in and
 * out. Moving it by hand, by key or through the screen reader's interface ends in valueChanged,
 * whose handler puts the knob back and passes the wanted value to `chosen_`. `stored_` is set only
 * at construction, so showing another stored value takes a new slider.
 */
#include "Orvantis/UI/Qt/QtThresholdSlider.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace orvanta {

namespace {

// The slider as a screen reader finds it: its value is the stored threshold in dBm.
class ThresholdSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ThresholdSliderAccessible(QtThresholdSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The explicit cast matters: the value interface is a second base at another address, and
        // a void pointer carries no type to correct it by.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return QtThresholdSlider::valueText(slider()->stored());
        return QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return slider()->stored(); }
    void setCurrentValue(const QVariant& value) override { slider()->choose(value.toDouble()); }
    QVariant maximumValue() const override { return slider()->highest(); }
    QVariant minimumValue() const override { return slider()->lowest(); }
    QVariant minimumStepSize() const override { return slider()->step(); }

private:
    QtThresholdSlider* slider() const { return static_cast<QtThresholdSlider*>(widget()); }
};

QAccessibleInterface* thresholdSliderFactory(const QString& className, QObject* object) {
    auto* slider = qobject_cast<QtThresholdSlider*>(object);
    if (!slider || className != QtThresholdSlider::staticMetaObject.className()) return nullptr;
    return new ThresholdSliderAccessible(slider);
}

}  // namespace

QtThresholdSlider::QtThresholdSlider(int lowest, int highest, int step, int stored,
                                     std::function<void(int)> chosen, QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      lowest_(lowest),
      highest_(highest),
      step_(step),
      stored_(stored),
      chosen_(std::move(chosen)) {
    static const bool installed = [] {
        QAccessible::installFactory(thresholdSliderFactory);
        return true;
    }();
    (void)installed;
    // With -90 to -40 in steps of 5 the positions are 0 to 10, and position 4 stands for -70.
    // `step` must not be zero.
    setRange(0, (highest - lowest) / step);
    setPageStep(1);
    setValue(positionOf(stored));
    // The value is asked for once the knob is let go (a key press asks at once).
    setTracking(false);
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        const int wanted = lowest_ + position * step_;
        {
            // Without the blocker, putting the knob back would run this handler again. It ends
            // with the inner scope, before `chosen_` is called.
            const QSignalBlocker quiet(this);
            setValue(positionOf(stored_));
        }
        if (wanted != stored_ && chosen_) chosen_(wanted);
    });
}

QString QtThresholdSlider::valueText(int dBm) {
    return QString::fromUtf8("\u2066%1 dBm\u2069").arg(dBm);
}

void QtThresholdSlider::choose(double dBm) {
    if (!std::isfinite(dBm)) return;
    // In a range from -90 to -40 by 5, -72 gives 3.6, so position 4 and -70. Clamping comes before
    // the cast, since a double too large for an int must not be converted.
    const double position = std::round((dBm - lowest_) / step_);
    setValue(static_cast<int>(std::clamp(position, 0.0, static_cast<double>(maximum()))));
}

int QtThresholdSlider::positionOf(int dBm) const {
    return (std::clamp(dBm, lowest_, highest_) - lowest_) / step_;
}

}  // namespace orvanta
