#pragma once

#include <QLabel>

namespace orvanta {

// One line of text that is shortened with an ellipsis where it does not fit, instead of pushing
// what stands beside it out of the window. The whole text stays in its tooltip and its accessible
// name. It asks for no width of its own beyond a few characters.
class QtElidedLabel final : public QLabel {
public:
    explicit QtElidedLabel(const QString& text, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString fullText_;
};

}  // namespace orvanta
