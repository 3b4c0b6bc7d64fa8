/*
 * Builds a small widget tree, turns it right-to-left and back, and checks after each turn that
 * ordinary widgets follow while the password field keeps left-to-right.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "OffscreenApplication.hpp"
#include "Orvantis/UI/Qt/QtLayoutDirection.hpp"

namespace {

// Widgets need an application object; the offscreen platform needs no display.
using qttest::offscreenApplication;

TEST(QtLayoutDirection, RightToLeftReachesEveryWidgetButPasswordFields) {
    offscreenApplication();
    // Lives on the stack and owns, through Qt parents, everything made with new below, so nothing
    // is deleted by hand.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* group = new QWidget(&window);
    auto* label = new QLabel("name", group);
    auto* name = new QLineEdit(group);
    auto* password = new QLineEdit(group);
    // The echo mode is all that sets this field apart from the name field.
    password->setEchoMode(QLineEdit::Password);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(label);
    groupLayout->addWidget(name);
    groupLayout->addWidget(password);
    layout->addWidget(group);

    orvanta::applyLayoutDirection(&window, Qt::RightToLeft);
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(group->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(label->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(name->layoutDirection(), Qt::RightToLeft);
    // Qt gives AlignLeading and AlignLeft the same bit; without AlignAbsolute it means the right
    // edge in a right-to-left field.
    EXPECT_TRUE(name->alignment() & Qt::AlignLeading);
    EXPECT_EQ(password->layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(password->alignment() & Qt::AlignLeft);
    // This flag stops Qt from mirroring AlignLeft.
    EXPECT_TRUE(password->alignment() & Qt::AlignAbsolute);

    // Back to left-to-right: the same tree turns round, the password field stays as it was.
    orvanta::applyLayoutDirection(&window, Qt::LeftToRight);
    EXPECT_EQ(label->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(password->layoutDirection(), Qt::LeftToRight);
}

}  // namespace
