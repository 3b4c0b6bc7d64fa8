#pragma once

#include <QFrame>

#include <functional>

namespace orvanta {

// A panel drawn over part of a window that holds the keyboard while it is open, as a popover
// does: Tab and Shift+Tab go round its own controls only, Escape asks `close`, and screen readers
// read it as a dialog named after its title. The caller makes what lies under it inert. GUI thread
// only.
class QtPopupPanel final : public QFrame {
    Q_OBJECT

public:
    QtPopupPanel(const QString& title, std::function<void()> close, QWidget* parent = nullptr);

    // Gives the keyboard to the control named `name` (its accessible name, else its object name),
    // else to the first control.
    void takeFocus(const QString& name = {});
    // The name of the control inside the panel that holds the keyboard, for takeFocus after the
    // panel was filled anew; empty when none does.
    QString focusedName() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QList<QWidget*> controls() const;

    std::function<void()> close_;
};

}  // namespace orvanta
