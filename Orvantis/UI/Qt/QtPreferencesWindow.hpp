#pragma once

#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "Orvantis/UI/PreferencesWindowSnapshot.hpp"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvanta {

class QtAppleTVPairingPanel;
class QtFocusKeeper;
class QtSidebarEntry;

// The preferences window's widgets: a window that fits its screen, with the sidebar of tabs on the leading
// side and the selected tab's page beside it. The General and About pages are drawn from the
// snapshot, and so is the TV-remote page with its PIN panel; the other tabs have an empty page
// for now. Every page is built anew from each
// snapshot that changes it, so no view state outlives a change of tab or language; the keyboard
// focus stays on the control the user was on, in the sidebar or on the new page. What the user
// does goes out through the intents (the shell posts them on to the main loop). GUI thread only.
class QtPreferencesWindow final : public QWidget {
public:
    QtPreferencesWindow();
    ~QtPreferencesWindow() override;

    void render(const PreferencesWindowSnapshot& snapshot);
    void setIntents(std::function<void(PreferencesIntent)> intents) { intents_ = std::move(intents); }
    // Places a new window at `frame` when that lies on one of the screens there are now, else
    // centres it on the primary screen; either way it fits that screen's work area, and its
    // title bar stays within reach. A window manager frames the window only once it shows, so the
    // fit is made again as soon as its frame is known, when that frame would not fit.
    void place(const std::optional<WindowFrame>& frame);

    const std::optional<PreferencesWindowSnapshot>& drawn() const { return drawn_; }
    // The page shown for the current tab, for tests.
    QWidget* currentPage() const;
    // The TV remote's PIN panel while it shows, for tests.
    QtAppleTVPairingPanel* pairingPanel() const { return pairingPanel_; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void send(PreferencesIntent intent);
    // The frame the window manager draws around the window, or nothing while it has drawn none.
    QMargins decoration() const;
    void fit(QScreen* screen, QSize wantedContent, const QMargins& decoration,
             std::optional<QPoint> frameTopLeft);
    void refitOnceFramed();
    // The content a frame of the wanted size leaves room for, or the usual size when none is wanted.
    static QSize contentFor(const std::optional<QSize>& wantedFrame, const QMargins& decoration);
    void renderSidebar(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildGeneralPage(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildAboutPage(const PreferencesWindowSnapshot& snapshot);
    QWidget* buildEmptyPage(const PreferencesWindowSnapshot& snapshot);
    // Opens, updates or closes the PIN panel over the TV-remote page.
    void renderPairingPanel(const PreferencesWindowSnapshot& snapshot);

    QWidget* sidebar_;
    QLabel* sidebarTitle_;
    QWidget* sidebarTabs_;
    QVBoxLayout* sidebarEntries_;
    std::vector<QtSidebarEntry*> sidebarButtons_;
    QtFocusKeeper* focus_;
    QStackedWidget* pages_;
    std::optional<PreferencesWindowSnapshot> drawn_;
    std::function<void(PreferencesIntent)> intents_;
    bool closing_ = false;
    // What the last placing asked for, until the window manager's frame is known.
    struct PendingFit {
        QPointer<QScreen> screen;
        std::optional<QSize> wantedFrame;
        std::optional<QPoint> frameTopLeft;
        QMargins assumed;
    };
    std::optional<PendingFit> pendingFit_;
    QtAppleTVPairingPanel* pairingPanel_ = nullptr;
};

}  // namespace orvanta
