#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace orvanta {

// Keeps the keyboard focus on the control the user last gave it to while a window replaces its
// widgets: each redraw makes new controls, and the one the user was on is found again among them
// by its object name. A control that cannot take the focus for a while (disabled while a dialog it
// opened is up) gets it back once it can, including when the window is activated again, instead
// of the window's first control. Object names must tell a window's focusable controls apart.
// GUI thread only.
class QtFocusKeeper final : public QObject {
public:
    explicit QtFocusKeeper(QWidget* window);
    ~QtFocusKeeper() override;

    // While one lives, focus moves are the rebuild's (Qt passes the focus on from a control
    // being hidden), not the user's; when the last one ends, the focus goes back to the control
    // the user was on, when it is there and can take it.
    class Rebuild {
    public:
        explicit Rebuild(QtFocusKeeper& keeper);
        ~Rebuild();
        Rebuild(const Rebuild&) = delete;
        Rebuild& operator=(const Rebuild&) = delete;

    private:
        QtFocusKeeper& keeper_;
    };

    // The object name of the control the focus belongs on, empty when none is known.
    const QString& wanted() const { return wanted_; }
    void restore();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The showing, enabled control named `wanted_`, or none.
    QWidget* wantedControl() const;

    QPointer<QWidget> window_;
    QString wanted_;
    int rebuilding_ = 0;
};

}  // namespace orvanta
