/*
 * Creates the area, its content widget and the column separately and joins them only in finish(),
 * so the caller adds its sections between construction and that call.
 */
#include "Orvantis/UI/Qt/SettingsPageFrame.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace orvanta {
namespace {

constexpr int settingsPageSideMargin = 22;
constexpr int settingsPageTopMargin = 34;
constexpr int settingsCardWidth = 620;

}  // namespace

SettingsPageFrame::SettingsPageFrame(const char* objectName, Shape shape)
    : area_(new QScrollArea), content_(new QWidget), column_(new QVBoxLayout(content_)) {
    area_->setObjectName(objectName);
    area_->setWidgetResizable(true);
    area_->setFrameShape(QFrame::NoFrame);
    // The frame itself is no stop for Tab: it has no name and nothing to do; its controls are.
    area_->setFocusPolicy(Qt::NoFocus);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (shape.alwaysShowsScrollBar) area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    column_->setContentsMargins(settingsPageSideMargin, settingsPageTopMargin, settingsPageSideMargin,
                                shape.bottomMargin);
    column_->setSpacing(shape.spacing);
}

QWidget* SettingsPageFrame::finish(bool boundsWidth) {
    column_->addStretch(1);
    // The bound counts the card and both side margins: 620 + 2 * 22 = 664. Without it the
    // resizable content follows the full width of the area.
    if (boundsWidth) content_->setMaximumWidth(settingsCardWidth + 2 * settingsPageSideMargin);
    // The area takes ownership of the content here, while the area itself has no parent until the
    // caller gives it one.
    area_->setWidget(content_);
    return area_;
}

}  // namespace orvanta
