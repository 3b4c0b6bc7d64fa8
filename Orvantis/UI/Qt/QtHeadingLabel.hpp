#pragma once

#include <QLabel>

namespace orvanta {

// A label that screen readers announce as a heading. It has a class of its own because the
// accessibility layer picks a widget's reading by its class: a plain label always reads as text.
class QtHeadingLabel final : public QLabel {
    Q_OBJECT

public:
    explicit QtHeadingLabel(const QString& text, QWidget* parent = nullptr);
};

}  // namespace orvanta
