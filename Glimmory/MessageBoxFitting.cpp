#include "Glimmory/MessageBoxFitting.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>

namespace glimmory {

namespace {

// What a title bar needs beside its title: the window buttons and the margins around them.
constexpr int titleBarAllowance = 180;
// The icon column and the margins around the texts.
constexpr int iconAndMargins = 110;
// A message longer than this many lines at the widest box wraps to more.
constexpr int wantedLines = 3;
constexpr int narrowest = 360;
constexpr int widest = 640;

}  // namespace

void fitMessageBoxToText(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const QScreen* screen =
        box.parentWidget() ? box.parentWidget()->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : widest;

    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int forTitleBar = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + titleBarAllowance;
    const QFontMetrics text(box.font());
    // A few lines of the message, with room for the words that do not break where the line ends.
    const int messageLine =
        text.horizontalAdvance(box.informativeText()) / wantedLines + 6 * text.averageCharWidth();
    const int forTexts = std::max(text.horizontalAdvance(box.text()), messageLine) + iconAndMargins;
    const int width = std::min({std::max({narrowest, forTitleBar, forTexts}), widest, screenWidth - 40});

    const auto margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(width - margins.left() - margins.right(), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace glimmory
