/*
 * Each snapshot given to render() is compared with the one last drawn: an equal one changes
 * nothing, one with the same rows in the same nesting updates the existing actions, and any other
 * has the menu rebuilt. `actions_` ties the two paths together, as build() fills it in the order
 * in which the update walks the rows. The tray icon is optional and borrows the menu. A click
 * reads the chosen action from the data stored on the QAction, so updates need no new connections.
 */
#include "Orvantis/UI/Qt/QtStatusMenu.hpp"

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QSystemTrayIcon>

namespace orvanta {

namespace {

// Compares only kinds and nesting, so a new title or tick still counts as the same shape. render()
// indexes `actions_` without a bounds check on the strength of this answer.
bool sameShape(const std::vector<StatusMenuRow>& a, const std::vector<StatusMenuRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (a[index].kind != b[index].kind || !sameShape(a[index].children, b[index].children)) return false;
    }
    return true;
}

QIcon menuRowIcon(StatusMenuIcon icon) {
    auto* style = QApplication::style();
    switch (icon) {
        case StatusMenuIcon::none: return {};
        case StatusMenuIcon::phone:
            return QIcon::fromTheme("phone", style->standardIcon(QStyle::SP_ComputerIcon));
        case StatusMenuIcon::nearby:
            return QIcon::fromTheme("emblem-ok", style->standardIcon(QStyle::SP_DialogApplyButton));
        case StatusMenuIcon::away:
            return QIcon::fromTheme("dialog-warning", style->standardIcon(QStyle::SP_MessageBoxWarning));
    }
    return {};
}

}  // namespace

QtStatusMenu::QtStatusMenu(ApplicationShell::StatusMenuIntents intents)
    : intents_(std::move(intents)), menu_(std::make_unique<QMenu>()) {
    menu_->setObjectName("statusMenu");
    QObject::connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        if (intents_.willOpen) intents_.willOpen();
    });
    ensureTray();
}

void QtStatusMenu::ensureTray() {
    // A tray host that starts after the application still gets the icon with the next redraw.
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    // The right button opens the context menu by itself; the left one opens the same menu.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) openAtCursor();
                     });
}

QtStatusMenu::~QtStatusMenu() {
    // The tray does not own the menu, so it lets go of it and is destroyed before `menu_` is.
    if (tray_) tray_->setContextMenu(nullptr);
    tray_.reset();
}

void QtStatusMenu::openAtCursor() {
    if (!menu_->isVisible()) menu_->popup(QCursor::pos());
}

QIcon QtStatusMenu::icon(ConnectionState state, const QColor& ink) {
    QIcon result;
    for (const int edge : {16, 22, 32, 48}) {
        QPixmap image(edge, edge);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes are laid out on a grid of 22 units: at edge 16 a unit is about 0.73 pixels
        // and the pen of 1.8 units about 1.3.
        const double unit = edge / 22.0;
        QPen pen(ink, 1.8 * unit, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const QPointF centre(11 * unit, 11 * unit);
        // Two pairs of arcs either side of a mast: the antenna of every state.
        for (const double radius : {4.5, 8.0}) {
            const QRectF bounds(centre.x() - radius * unit, centre.y() - radius * unit, 2 * radius * unit,
                                2 * radius * unit);
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock:
            // this arc spans -45 to 45 degrees on the right, the next one 135 to 225 on the left.
            painter.drawArc(bounds, -45 * 16, 90 * 16);
            painter.drawArc(bounds, 135 * 16, 90 * 16);
        }
        switch (state) {
            case ConnectionState::disconnected:
                painter.drawEllipse(centre, 1.2 * unit, 1.2 * unit);
                painter.drawLine(QPointF(3 * unit, 3 * unit), QPointF(19 * unit, 19 * unit));
                break;
            case ConnectionState::connecting: painter.drawEllipse(centre, 1.6 * unit, 1.6 * unit); break;
            case ConnectionState::connected:
                // The painter starts without a brush, so only this state gets a filled dot; the
                // other two show a ring.
                painter.setBrush(ink);
                painter.drawEllipse(centre, 2.6 * unit, 2.6 * unit);
                break;
        }
        // The painter has to let go of the image before the icon takes it.
        painter.end();
        result.addPixmap(image);
    }
    return result;
}

void QtStatusMenu::apply(QAction* action, const StatusMenuRow& row) {
    action->setText(QString::fromStdString(row.title));
    action->setToolTip(QString::fromStdString(row.toolTip));
    action->setEnabled(row.enabled);
    action->setVisible(!row.hidden);
    action->setCheckable(row.check != StatusMenuCheck::none);
    // A mixed state shows as checked with a note in the tooltip: menus have no third state.
    action->setChecked(row.check == StatusMenuCheck::on || row.check == StatusMenuCheck::mixed);
    action->setIcon(menuRowIcon(row.icon));
    action->setShortcut(row.shortcut.empty()
                            ? QKeySequence()
                            : QKeySequence(QString("Ctrl+") + QString::fromStdString(row.shortcut)));
    action->setData(static_cast<int>(row.action));
    if (row.kind == StatusMenuRow::Kind::submenu && action->menu()) action->menu()->setTitle(action->text());
}

void QtStatusMenu::build(QMenu* menu, const std::vector<StatusMenuRow>& rows,
                         std::vector<QAction*>& actions) {
    for (const auto& row : rows) {
        QAction* action = nullptr;
        switch (row.kind) {
            case StatusMenuRow::Kind::separator:
                action = menu->addSeparator();
                action->setVisible(!row.hidden);
                actions.push_back(action);
                continue;
            case StatusMenuRow::Kind::submenu: {
                auto* submenu = menu->addMenu(QString::fromStdString(row.title));
                submenu->setToolTipsVisible(true);
                action = submenu->menuAction();
                // Listed before its children, as render() expects: rows A, B with C and D inside,
                // then E give A, B, C, D, E.
                actions.push_back(action);
                build(submenu, row.children, actions);
                continue;
            }
            case StatusMenuRow::Kind::item:
                action = menu->addAction(QString());
                // An on/off row must say it is off, too.
                markAsAccessibleMenuRow(action);
                // triggered comes from a user's choice and not from setChecked(), so redrawing a
                // tick reports nothing.
                QObject::connect(action, &QAction::triggered, this, [this, action] {
                    const auto chosen = static_cast<StatusMenuAction>(action->data().toInt());
                    if (chosen != StatusMenuAction::none && intents_.chosen) intents_.chosen(chosen);
                });
                actions.push_back(action);
                break;
        }
        apply(action, row);
    }
}

void QtStatusMenu::render(const StatusMenuSnapshot& snapshot) {
    // `drawn_` is empty before the first call and so equals no snapshot: the first one is always
    // drawn.
    if (drawn_ == snapshot) return;
    const auto direction = snapshot.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
    if (drawn_ && sameShape(drawn_->rows, snapshot.rows)) {
        // The same rows in the same places: changed in place, also while the menu is open.
        std::size_t index = 0;
        // A std::function, since the lambda calls itself by name. `index` is shared by all depths,
        // so it runs on through a submenu's rows and past them.
        const std::function<void(const std::vector<StatusMenuRow>&)> walk = [&](const auto& rows) {
            for (const auto& row : rows) {
                auto* action = actions_[index++];
                if (row.kind == StatusMenuRow::Kind::separator) {
                    action->setVisible(!row.hidden);
                } else {
                    apply(action, row);
                }
                if (row.kind == StatusMenuRow::Kind::submenu) walk(row.children);
            }
        };
        walk(snapshot.rows);
    } else {
        // clear() deletes the item actions the menu owns, so the pointers to them go as well. The
        // QMenu itself stays, and with it the tray's link to it.
        menu_->clear();
        actions_.clear();
        menu_->setToolTipsVisible(true);
        build(menu_.get(), snapshot.rows, actions_);
    }
    menu_->setLayoutDirection(direction);
    // A submenu is a window of its own, and Qt does not pass a layout direction down to child
    // windows.
    for (auto* submenu : menu_->findChildren<QMenu*>()) submenu->setLayoutDirection(direction);
    ensureTray();
    if (tray_) {
        tray_->setIcon(icon(snapshot.iconState, QApplication::palette().color(QPalette::WindowText)));
        tray_->setToolTip(QString::fromStdString(snapshot.toolTip));
        tray_->show();
    }
    drawn_ = snapshot;
}

// Returns the first match, depth first, or null. A render() that rebuilds the menu deletes its
// items, so the pointer is not for keeping.
QAction* QtStatusMenu::action(const QString& title) const {
    for (auto* action : actions_) {
        if (action->isVisible() && action->text() == title) return action;
    }
    return nullptr;
}

}  // namespace orvanta
