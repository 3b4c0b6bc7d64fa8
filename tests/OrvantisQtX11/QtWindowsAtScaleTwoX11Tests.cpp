// At scale 2 on a laptop's screen (1280x800, so 640x400 in Qt's pixels) under a real window
// manager, the windows that open by themselves (the pairing window, Qt's folder dialog, the PIN
// panel) lie wholly on the screen with the manager's frame, title bar and close button included,
// as the X server sees them; what does not fit scrolls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtFolderPanel.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Platform/Linux/X11Properties.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"
#include "XcbArguments.hpp"

namespace {

using namespace orvanta;

const QRect scaledScreen(0, 0, 1280, 800);

std::string describeOnX(const QRect& rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at " +
           std::to_string(rect.x()) + "," + std::to_string(rect.y());
}

// The window's frame in the X server's pixels: the client window where the server has it, grown
// by the extents the window manager announces for its frame. Empty until the window is framed.
QRect frameOnX(Display* display, unsigned long window) {
    const auto extents = platform::longProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (!extents || extents->size() != 4) return {};
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth)) return {};
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return {};
    return QRect(x, y, static_cast<int>(width), static_cast<int>(height))
        .marginsAdded(QMargins(static_cast<int>((*extents)[0]), static_cast<int>((*extents)[2]),
                               static_cast<int>((*extents)[1]), static_cast<int>((*extents)[3])));
}

struct ScaleTwoFixture {
    testsupport::Rig rig{"x-session.sh", {"--screen", "1280x800x24"}};
    std::unique_ptr<qttest::XcbArguments> arguments;
    std::unique_ptr<QApplication> application;
    Display* display = nullptr;

    bool start() {
        if (!rig.ready()) return false;
        qputenv("QT_SCALE_FACTOR", "2");
        arguments = std::make_unique<qttest::XcbArguments>(rig.value("DISPLAY"));
        application = std::make_unique<QApplication>(arguments->argc, arguments->argv);
        qunsetenv("QT_SCALE_FACTOR");
        display = XOpenDisplay(arguments->display.c_str());
        return display != nullptr;
    }
    ~ScaleTwoFixture() {
        if (display) XCloseDisplay(display);
    }

    // Waits until the window manager has framed the window and the frame has settled on the
    // screen; the frame as last seen.
    QRect settledFrame(QWidget& window) {
        QRect frame;
        QTest::qWaitFor(
            [&] {
                XSync(display, False);
                frame = window.windowHandle() ? frameOnX(display, window.windowHandle()->winId()) : QRect();
                return !frame.isEmpty() && scaledScreen.contains(frame);
            },
            5000);
        return frame;
    }
};

#define ORVANTA_START_SCALE_TWO(fixture) \
    ORVANTA_REQUIRE_RIG(fixture.rig);    \
    ASSERT_TRUE(fixture.start()) << "the X display opens"

TEST(QtWindowsAtScaleTwoOnX11, ThePairingWindowsFrameIsOnTheScreen) {
    ScaleTwoFixture f;
    ORVANTA_START_SCALE_TWO(f);
    testsupport::VirtualLoop v;
    QtApplicationShell shell{v.loop, true};
    PairingWindowController controller{v.loop, shell, nullptr};
    ASSERT_TRUE(qttest::showPairingWindow(controller, shell, [&] { v.poll(); }));
    const QRect frame = f.settledFrame(*shell.pairingWindow());
    EXPECT_TRUE(scaledScreen.contains(frame)) << "frame " << describeOnX(frame);
    shell.quit(0);
    v.poll();
    QCoreApplication::processEvents();
}

TEST(QtWindowsAtScaleTwoOnX11, TheFolderDialogAndItsButtonsAreOnTheScreen) {
    ScaleTwoFixture f;
    ORVANTA_START_SCALE_TWO(f);
    QWidget owner;
    owner.resize(300, 200);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 10000));
    owner.activateWindow();
    QTest::qWaitFor([&] { return QApplication::activeWindow() == &owner; }, 5000);

    testsupport::VirtualLoop v;
    const auto panel = makeQtFolderPanel(v.loop, {.title = [] { return std::string("Choose Folder"); },
                                                  .message = [] { return std::string("Look in:"); },
                                                  .prompt = [] { return std::string("Choose"); }});
    bool answered = false;
    panel("/", [&](std::optional<std::filesystem::path>) { answered = true; });

    // The dialog runs its own loop; it is looked at from inside it, then cancelled.
    QRect frame;
    std::vector<std::string> offScreen;
    QElapsedTimer framed;
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (auto* dialog : QApplication::topLevelWidgets()) {
            auto* folders = qobject_cast<QFileDialog*>(dialog);
            if (!folders || !folders->isVisible() || !folders->windowHandle()) continue;
            XSync(f.display, False);
            frame = frameOnX(f.display, folders->windowHandle()->winId());
            if (frame.isEmpty()) return;
            if (!framed.isValid()) framed.start();
            // Once it has settled on the screen, or had its time to.
            if (!scaledScreen.contains(frame) && framed.elapsed() < 3000) return;
            const QRect screen(QPoint(0, 0), scaledScreen.size() / 2);
            auto* buttons = folders->findChild<QDialogButtonBox*>();
            for (auto* button : buttons ? buttons->buttons() : QList<QAbstractButton*>{}) {
                const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
                if (!button->isVisible() || !screen.contains(place) ||
                    button->visibleRegion().boundingRect() != button->rect())
                    offScreen.push_back(button->text().toStdString() + " at " + describeOnX(place));
            }
            look.stop();
            folders->reject();
            return;
        }
    });
    look.start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            v.poll();
            return answered;
        },
        20000));
    EXPECT_TRUE(scaledScreen.contains(frame)) << "frame " << describeOnX(frame);
    for (const auto& button : offScreen) ADD_FAILURE() << "the button " << button << " is not wholly shown";
}

TEST(QtWindowsAtScaleTwoOnX11, ThePinPanelIsOnTheScreenAndItsPinCanBeReached) {
    ScaleTwoFixture f;
    ORVANTA_START_SCALE_TWO(f);
    QWidget owner;
    owner.resize(560, 360);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 10000));
    QtAppleTVPairingPanel panel(&owner, [] {});
    // In German, with the long name a family gives its computer: the instructions take four lines.
    panel.render({.title = "iPhone koppeln",
                  .instructions =
                      "Öffnen Sie auf dem iPhone die TV‑Fernbedienung, wählen Sie „Arbeitszimmer-"
                      "Computer der Familie Schneider im Dachgeschoss“ und geben Sie diese PIN ein.",
                  .pin = "4821",
                  .spokenPin = "4 8 2 1",
                  .countdown = "Läuft in 120 Sekunden ab",
                  .cancel = "Abbrechen"});
    panel.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 10000));
    const QRect frame = f.settledFrame(panel);
    EXPECT_TRUE(scaledScreen.contains(frame)) << "frame " << describeOnX(frame);
    // No text is squeezed shorter than its lines, the PIN's digits least of all; what the panel
    // has no room for is a scroll away.
    for (auto* label : panel.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&panel) || label->text().isEmpty()) continue;
        const int needed =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << "\"" << label->text().toStdString() << "\" is cut";
    }
    auto* pin = panel.findChild<QLabel*>("pairingPin");
    ASSERT_NE(pin, nullptr);
    auto* scroll = panel.findChild<QScrollArea*>();
    const QRect pinInPanel(pin->mapTo(&panel, QPoint(0, 0)), pin->size());
    EXPECT_TRUE(panel.rect().contains(pinInPanel) || (scroll && scroll->verticalScrollBar()->isVisible()))
        << "the PIN at " << describeOnX(pinInPanel) << " in a panel of " << describeOnX(panel.rect());
}

}  // namespace
