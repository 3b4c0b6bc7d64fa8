#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"

namespace qttest {

// A user's steps in the preferences window, for a test fixture that derives from this with itself
// as `Fixture`, holds the application's shell as `shell` and turns its loop in `turnLoop()`. Each
// step lets the loop and Qt's events run until both have nothing left to do.
template <class Fixture>
class PreferencesWindowSteps {
public:
    void settle() {
        for (int round = 0; round < 10; ++round) {
            self().turnLoop();
            QCoreApplication::processEvents();
        }
    }
    orvanta::QtPreferencesWindow& window() {
        settle();
        auto* window = self().shell.preferencesWindow();
        EXPECT_NE(window, nullptr);
        return *window;
    }
    template <typename T>
    T* find(const char* name) {
        return window().template findChild<T*>(name);
    }
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    }
    // The widget as it looks now, under the build's screenshot folder, for people to look at.
    static void screenshot(QWidget& widget, const QString& name) {
        const QString folder = ORVANTA_SCREENSHOT_FOLDER;
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + "/" + name + ".png")) << name.toStdString();
    }
    void screenshot(const QString& name) { screenshot(window(), name); }
    // What a screen reader reads as the label of `widget`: the name of what labels it, else empty.
    static QString accessibleLabel(QWidget* widget) {
        const auto labels = QAccessible::queryAccessibleInterface(widget)->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.front().first->text(QAccessible::Name);
    }

private:
    Fixture& self() { return static_cast<Fixture&>(*this); }
};

}  // namespace qttest
