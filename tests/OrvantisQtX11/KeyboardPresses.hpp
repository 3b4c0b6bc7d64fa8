#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace qttest {

// `key` pressed and released on `widget`, as Qt's widgets get it from the keyboard. Sent straight
// to the widget rather than as a key from the window system: the accessibility bridge holds each
// of those for the bus's key listeners and hands it back only when the bus answers, so a test
// would race that round trip, and a key still held when the program ends is reported as a leak.
inline void pressKey(QWidget* widget, Qt::Key key) {
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QString();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

}  // namespace qttest
