#pragma once

#include <QIcon>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Orvantis/UI/ApplicationShell.hpp"
#include "Orvantis/UI/StatusMenuSnapshot.hpp"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace orvanta {

// The status item on Qt: a tray icon drawn in one colour per connection state and the menu of the
// latest snapshot. Either mouse button opens the menu; opening and choosing are reported through
// the intents (the shell posts them on to the main loop). Works without a tray too: the menu is
// still built, so it can be opened and tested. GUI thread only.
class QtStatusMenu final : public QObject {
public:
    explicit QtStatusMenu(ApplicationShell::StatusMenuIntents intents);
    ~QtStatusMenu() override;

    void render(const StatusMenuSnapshot& snapshot);

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // Finds the visible action with this title in the menu or its submenus.
    QAction* action(const QString& title) const;

    // The monochrome image of each connection state, in the colour of `ink`.
    static QIcon icon(ConnectionState state, const QColor& ink);

private:
    void build(QMenu* menu, const std::vector<StatusMenuRow>& rows, std::vector<QAction*>& actions);
    void apply(QAction* action, const StatusMenuRow& row);
    void openAtCursor();
    void ensureTray();

    ApplicationShell::StatusMenuIntents intents_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    // The actions of the menu as drawn, in row order and depth first, for updates in place.
    std::vector<QAction*> actions_;
    std::optional<StatusMenuSnapshot> drawn_;
};

}  // namespace orvanta
