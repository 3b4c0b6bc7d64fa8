// The shared pieces of the preferences tabs on Qt's offscreen platform: a section's card and
// title, the divider and the row icon, as a user and a screen reader meet them.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "OffscreenApplication.hpp"
#include "Orvantis/UI/Qt/PreferenceIcon.hpp"
#include "Orvantis/UI/Qt/SettingsSection.hpp"
#include "Orvantis/UI/Qt/SettingsSectionDivider.hpp"

namespace {

using namespace orvanta;

TEST(SettingsSection, ATitleIsAHeadingInTheCallersColourAndNoTitleLeavesTheCardAlone) {
    qttest::offscreenApplication();
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* titled =
        new SettingsSection(QString("Other actions"), QColor(0xd7, 0x00, 0x15), {new QLabel("row")});
    auto* plain = new SettingsSection(QString("Basics"), QColor(), {new QLabel("row")});
    auto* untitled = new SettingsSection(std::nullopt, QColor(), {new QLabel("row")});
    column->addWidget(titled);
    column->addWidget(plain);
    column->addWidget(untitled);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));

    ASSERT_NE(titled->title(), nullptr);
    EXPECT_TRUE(titled->title()->styleSheet().contains("#d70015"));
    // The ordinary title takes the palette's text colour, so it follows a dark desktop.
    EXPECT_FALSE(plain->title()->styleSheet().contains("color"));
    auto* heading = QAccessible::queryAccessibleInterface(titled->title());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), "Other actions");

    EXPECT_EQ(untitled->title(), nullptr);
    EXPECT_EQ(untitled->card()->geometry().top(), 0);
    EXPECT_EQ(untitled->height(), untitled->card()->height());
    EXPECT_GT(titled->card()->geometry().top(), titled->title()->geometry().bottom() + 8);
}

TEST(SettingsSection, AClickAtTheCardsVeryEdgeReachesTheRow) {
    qttest::offscreenApplication();
    auto* edge = new QPushButton("edge");
    edge->setStyleSheet("margin: 0; border: 0;");
    int clicks = 0;
    QObject::connect(edge, &QPushButton::clicked, [&] { ++clicks; });
    SettingsSection section(QString("Title"), QColor(), {edge, new SettingsSectionDivider});
    section.resize(300, 120);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    const QPoint corner = edge->mapTo(&section, QPoint(0, 0));
    EXPECT_EQ(corner.x(), section.card()->geometry().left());
    EXPECT_EQ(section.childAt(corner), edge);
    QTest::mouseClick(edge, Qt::LeftButton, {}, QPoint(0, edge->height() / 2));
    EXPECT_EQ(clicks, 1);
}

TEST(PreferenceIcon, StaysAThirtyTwoSquareAndIsHiddenFromScreenReaders) {
    qttest::offscreenApplication();
    // A missing theme name falls back to the style's icon; a wide one keeps the square too.
    for (const char* name : {"no-such-icon-anywhere", "media-playback-start"}) {
        QWidget row;
        auto* layout = new QHBoxLayout(&row);
        auto* icon = new PreferenceIcon(name, QStyle::SP_MediaPlay);
        layout->addWidget(icon, 1);
        row.resize(400, 100);
        row.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
        EXPECT_EQ(icon->size(), QSize(32, 32)) << name;
        auto* reading = QAccessible::queryAccessibleInterface(icon);
        ASSERT_NE(reading, nullptr);
        EXPECT_TRUE(reading->state().invisible);
        EXPECT_TRUE(reading->text(QAccessible::Name).isEmpty());
        // The square and the symbol are drawn.
        const QImage drawn = icon->grab().toImage();
        const QColor square = drawn.pixelColor(2, 16);
        EXPECT_GT(square.alpha(), 0) << name;
        int symbolPixels = 0;
        for (int y = 7; y < 25; ++y)
            for (int x = 7; x < 25; ++x) symbolPixels += drawn.pixelColor(x, y) != square;
        EXPECT_GT(symbolPixels, 0) << name;
    }
}

}  // namespace
