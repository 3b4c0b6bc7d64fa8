// The pairing window's real widgets on Qt's offscreen platform, driven as a user would: what the
// main loop decides reaches the widgets, and what the user does reaches the main loop.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "OffscreenApplication.hpp"
#include "Orvantis/Localization/LocalizedBundle.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinatorFixture.hpp"
#include "Orvantis/Pairing/PairingQRCodeImage.hpp"
#include "Orvantis/UI/BundlePairingTexts.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Support/VirtualLoop.hpp"
#include "ThemeContrast.hpp"

// Fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

using namespace orvanta;

using qttest::offscreenApplication;

PairedDevice phoneNamed(std::string name, std::optional<std::string> alias = {}) {
    return PairedDevice{base::Uuid::random(), base::Uuid::random().lowerText(), std::move(name),
                        std::move(alias), PairingDate{100}};
}

// The whole road on one thread: the controller on virtual time, the shell and its widgets on the
// offscreen platform, each side run in turn.
struct ShellFixture {
    QApplication& application = offscreenApplication();
    testsupport::VirtualLoop v;
    QtApplicationShell shell{v.loop, true};
    base::Published<bool> isPaired{true};
    base::Published<ConnectionState> connection{ConnectionState::connected};
    base::Published<std::optional<std::string>> currentName{std::string("ANN")};
    base::Published<std::vector<PairedDevice>> devices;
    std::vector<PairedDevice> removals;
    PairingWindowController controller{v.loop, shell,
                                       PairingHub{
                                           .isPaired = &isPaired,
                                           .connectionState = &connection,
                                           .currentDeviceName = &currentName,
                                           .pairedDevices = &devices,
                                           .coordinator = nullptr,
                                           .removePairedDevice =
                                               [this](const PairedDevice& device) {
                                                   removals.push_back(device);
                                                   auto shorter = devices.get();
                                                   std::erase(shorter, device);
                                                   devices = shorter;
                                               },
                                       }};

    // Lets both sides run until neither has anything left to do.
    void settle() {
        for (int round = 0; round < 10; ++round) {
            v.poll();
            QCoreApplication::processEvents();
        }
    }
    QtPairingWindow& window() {
        settle();
        auto* window = shell.pairingWindow();
        EXPECT_NE(window, nullptr);
        return *window;
    }
};

TEST(QtPairingWindow, DrawsTheStateItIsGivenAndReportsTheButtons) {
    offscreenApplication();
    QtPairingWindow window;
    int regenerated = 0, retried = 0, closed = 0;
    ApplicationShell::PairingWindowIntents intents;
    intents.closed = [&] { ++closed; };
    intents.regenerate = [&] { ++regenerated; };
    intents.retry = [&] { ++retried; };
    window.setIntents(intents);
    PairingWindowSnapshot snapshot;
    snapshot.windowTitle = "Pair a phone";
    snapshot.codeCard = PairingWindowSnapshot::CodeCard::progress;
    snapshot.codeCardText = "Generating…";
    snapshot.regenerateTitle = "New code";
    snapshot.regenerateEnabled = false;
    window.render(snapshot);
    window.show();
    EXPECT_EQ(window.windowTitle(), "Pair a phone");
    EXPECT_EQ(window.size(), QSize(QtPairingWindow::wantedWidth, QtPairingWindow::wantedHeight));
    auto* regenerate = window.findChild<QPushButton*>("regenerate");
    ASSERT_NE(regenerate, nullptr);
    EXPECT_FALSE(regenerate->isEnabled());
    QTest::mouseClick(regenerate, Qt::LeftButton);
    EXPECT_EQ(regenerated, 0) << "a disabled button does nothing";

    snapshot.codeCard = PairingWindowSnapshot::CodeCard::failure;
    snapshot.codeCardText = "The pairing service stopped.";
    snapshot.retryTitle = "Try again";
    snapshot.regenerateEnabled = true;
    window.render(snapshot);
    EXPECT_TRUE(regenerate->isEnabled());
    auto* retry = window.findChild<QPushButton*>("retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isVisibleTo(&window));
    EXPECT_EQ(retry->text(), "Try again");
    QTest::mouseClick(retry, Qt::LeftButton);
    QTest::mouseClick(regenerate, Qt::LeftButton);
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(regenerated, 1);

    // The code is an image: a screen reader reads it by what it is for.
    snapshot.codeCard = PairingWindowSnapshot::CodeCard::code;
    snapshot.title = "Pair your phone";
    snapshot.subtitle = "Scan this code with the phone.";
    window.render(snapshot);
    auto* code = window.findChild<QLabel*>("pairingCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(code)->text(QAccessible::Name), "Pair your phone");

    window.close();
    EXPECT_EQ(closed, 1);
}

// A screen smaller than the window it wants (a large scale factor on a small screen) gets a window
// that fits, whose content scrolls; the user can resize it, and Escape closes it.
TEST(QtPairingWindow, TheWindowFitsItsScreenResizesAndClosesWithEscape) {
    ShellFixture f;
    f.controller.showWindow();
    auto& window = f.window();
    auto* screen = window.screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->availableGeometry().contains(window.frameGeometry()));
    EXPECT_LT(window.minimumSize().width(), QtPairingWindow::wantedWidth / 2) << "not a fixed size";
    EXPECT_LT(window.minimumSize().height(), QtPairingWindow::wantedHeight / 2);
    // Half the size it wants: every control is still there, the content scrolls to it.
    window.resize(QtPairingWindow::wantedWidth / 2, QtPairingWindow::wantedHeight / 2);
    f.settle();
    EXPECT_EQ(window.size(), QSize(QtPairingWindow::wantedWidth / 2, QtPairingWindow::wantedHeight / 2));
    auto* scroll = window.findChild<QScrollArea*>("pairingScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);
    auto* regenerate = window.findChild<QPushButton*>("regenerate");
    ASSERT_NE(regenerate, nullptr);
    scroll->ensureWidgetVisible(regenerate);
    f.settle();
    EXPECT_TRUE(scroll->viewport()->rect().contains(
        regenerate->mapTo(scroll->viewport(), regenerate->rect().center())))
        << "the button can be scrolled to";
    QDir().mkpath(ORVANTA_SCREENSHOT_FOLDER);
    window.grab().save(ORVANTA_SCREENSHOT_FOLDER "/pairing-window-half-size.png");

    QTest::keyClick(&window, Qt::Key_Escape);
    f.settle();
    EXPECT_FALSE(f.shell.pairingWindow() && f.shell.pairingWindow()->isVisible())
        << "Escape closes the window";
}

TEST(QtPairingWindow, ALongFailureWrapsWholeAndTheWindowOpensCentredWhereThePointerIs) {
    ShellFixture f;
    f.controller.showWindow();
    auto& window = f.window();
    auto* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(window.frameGeometry().center(), screen->availableGeometry().center())
        << "not in the corner: centred on the pointer's screen";

    // A message longer than the card is high: every line is laid out in full, and the panel
    // scrolls to the rest instead of cutting it off.
    PairingWindowSnapshot snapshot = f.controller.snapshot();
    snapshot.codeCard = PairingWindowSnapshot::CodeCard::failure;
    std::string message;
    for (int sentence = 0; sentence < 12; ++sentence)
        message += "Dieser Computer hat keine Netzwerkadresse, die ein Telefon erreichen kann. ";
    snapshot.codeCardText = message;
    snapshot.retryTitle = "Erneut versuchen";
    window.render(snapshot);
    QCoreApplication::processEvents();
    auto* text = window.findChild<QLabel*>("failureText");
    auto* panel = window.findChild<QScrollArea*>("failurePanel");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(text->isVisibleTo(&window));
    EXPECT_GE(text->width(), 200) << "the message takes the card's width";
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "no wrapped line is cut off";
    EXPECT_GT(panel->verticalScrollBar()->maximum(), 0) << "what does not fit can be scrolled to";
    auto* retry = window.findChild<QPushButton*>("retry");
    ASSERT_NE(retry, nullptr);
    EXPECT_GE(retry->mapTo(panel->widget(), QPoint(0, 0)).y(),
              text->mapTo(panel->widget(), QPoint(0, 0)).y() + text->height())
        << "the button follows the whole message";

    // A short message stands in the middle of the card without a scroll bar.
    snapshot.codeCardText = "The pairing service is not running.";
    window.render(snapshot);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

TEST(QtPairingWindow, TheListMarksTheConnectedPhoneAndARemovalIsConfirmedThroughTheMainLoop) {
    ShellFixture f;
    const auto ann = phoneNamed("Ann", "");
    const auto bob = phoneNamed("Bob's phone", "Bob");
    f.devices = std::vector<PairedDevice>{ann, bob, phoneNamed("Carol")};
    f.controller.showWindow();
    auto& window = f.window();
    auto* list = window.findChild<QScrollArea*>("devicesList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), 88);
    auto buttons = list->widget()->findChildren<QPushButton*>("removeDevice");
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[0]->toolTip(), "pairing.removeDevice.help Ann");
    EXPECT_EQ(buttons[1]->accessibleName(), "pairing.removeDevice.help Bob");
    auto badges = list->widget()->findChildren<QLabel*>("connectedBadge");
    ASSERT_EQ(badges.size(), 1) << "only Ann is on the connection";
    EXPECT_EQ(list->widget()->findChildren<QFrame*>("rowDivider").size(), 2);

    // Cancelled: nothing is removed.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    f.settle();
    ASSERT_NE(window.removalConfirmation(), nullptr);
    EXPECT_EQ(window.removalConfirmation()->text(), "pairing.removeDevice.confirm.title \u2068Ann\u2069");
    window.removalConfirmation()->reject();
    f.settle();
    EXPECT_FALSE(f.controller.devicePendingRemoval());
    EXPECT_TRUE(f.removals.empty());
    EXPECT_EQ(window.removalConfirmation(), nullptr);

    // Confirmed: the hub removes the phone, and its row goes with the shorter list.
    QTest::mouseClick(list->widget()->findChildren<QPushButton*>("removeDevice")[1], Qt::LeftButton);
    f.settle();
    ASSERT_NE(window.removalConfirmation(), nullptr);
    auto* confirm = window.removalConfirmation()->findChild<QPushButton*>("confirmRemoval");
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    f.settle();
    ASSERT_EQ(f.removals.size(), 1u);
    EXPECT_EQ(f.removals[0].id, bob.id);
    EXPECT_EQ(window.removalConfirmation(), nullptr);
    EXPECT_EQ(list->widget()->findChildren<QPushButton*>("removeDevice").size(), 2);
    EXPECT_EQ(f.shell.pairingWindow(), &window) << "the window is kept while it is on the screen";
}

// A name longer than the row is shortened with an ellipsis (the whole name stays in the tooltip),
// and every row keeps its remove button where it can be clicked.
TEST(QtPairingWindow, ALongPhoneNameIsShortenedAndEveryRemoveButtonStaysInside) {
    ShellFixture f;
    std::string longName = "Annemarie-Josephine's iPhone 15 Pro Max";
    while (longName.size() < 118) longName += " (work)";
    longName.resize(118);
    const auto long_ = phoneNamed(longName);
    f.devices = std::vector<PairedDevice>{long_, phoneNamed("Bob")};
    f.controller.showWindow();
    auto& window = f.window();
    auto* list = window.findChild<QScrollArea*>("devicesList");
    ASSERT_NE(list, nullptr);
    const auto names = list->widget()->findChildren<QLabel*>("deviceName");
    ASSERT_EQ(names.size(), 2);
    const QString shown = names[0]->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(QString::fromStdString(longName).startsWith(shown.chopped(1)));
    EXPECT_LE(names[0]->fontMetrics().horizontalAdvance(shown), names[0]->width()) << "nothing is cut";
    EXPECT_EQ(names[0]->toolTip().toStdString(), longName);
    EXPECT_EQ(names[1]->text(), "Bob") << "a name that fits is shown whole";

    const QRect viewport(list->viewport()->mapTo(&window, QPoint(0, 0)), list->viewport()->size());
    const auto buttons = list->widget()->findChildren<QPushButton*>("removeDevice");
    ASSERT_EQ(buttons.size(), 2);
    for (auto* button : buttons) {
        const QRect place(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport.contains(place)) << "the button at " << place.x() << " lies outside the list";
        EXPECT_TRUE(window.rect().contains(place));
    }
    const QString folder = ORVANTA_SCREENSHOT_FOLDER;
    QDir().mkpath(folder);
    window.grab().save(folder + "/pairing-window-long-name.png");

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    f.settle();
    ASSERT_NE(window.removalConfirmation(), nullptr) << "the long-named phone can be removed";
}

// What a new user sees first: a fresh code from a real session, drawn as the scannable image, with
// the English texts as the program shows them. The picture is the one the user guide shows.
TEST(QtPairingWindow, AFreshCodeShowsItsImageWithEnglishTextsForTheGuide) {
    offscreenApplication();
    pairingtest::CoordinatorFixture pairing;
    QtApplicationShell shell{pairing.v.loop, true};
    base::Published<bool> isPaired{false};
    base::Published<ConnectionState> connection{ConnectionState::disconnected};
    base::Published<std::optional<std::string>> currentName;
    const LocalizedBundle english(&StringCatalog::builtIn(), "en", "en_US");
    const auto texts = uitest::bundlePairingTexts(english);
    PairingWindowController controller{pairing.v.loop, shell,
                                       PairingHub{
                                           .isPaired = &isPaired,
                                           .connectionState = &connection,
                                           .currentDeviceName = &currentName,
                                           .pairedDevices = &pairing.manager->pairedDevices,
                                           .coordinator = pairing.coordinator.get(),
                                           .removePairedDevice = [](const PairedDevice&) {},
                                       },
                                       texts};
    const auto settle = [&] {
        for (int round = 0; round < 10; ++round) {
            pairing.v.poll();
            QCoreApplication::processEvents();
        }
    };
    controller.showWindow();
    pairing.v.advance(0.1);
    ASSERT_FALSE(pairing.renderer->requests.empty());
    const auto& payload = pairing.renderer->requests.back().payload;
    pairing.renderer->finishLast(
        renderPairingQRCodePNG({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, 300));
    // The scripted service never announces itself on the network; a user's normally does.
    pairing.coordinator->isBonjourDegraded = false;
    settle();
    auto* window = shell.pairingWindow();
    ASSERT_NE(window, nullptr);
    auto* code = window->findChild<QLabel*>("pairingCode");
    ASSERT_NE(code, nullptr);
    EXPECT_FALSE(code->pixmap().isNull()) << "the code is drawn as an image";
    // Every text shown is a sentence of the catalogue, not a key.
    for (auto* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
        EXPECT_FALSE(label->text().contains(QRegularExpression("^[a-z]+(\\.[A-Za-z]+)+$")))
            << label->text().toStdString();
    }
    const QString folder = ORVANTA_SCREENSHOT_FOLDER;
    QDir().mkpath(folder);
    EXPECT_TRUE(window->grab().save(folder + "/pairing-window.png"));
    controller.windowWillClose();
    shell.quit(0);
    settle();
}

// The window with everything it can show in colour: the warning notice, a connecting status, a
// connected phone with its badge and the time it was paired, in a light and a dark theme and after
// the theme changes under the open window.
TEST(QtPairingWindow, ItsNoticesAndButtonsReadInALightAndADarkTheme) {
    offscreenApplication();
    PairingWindowSnapshot shown{
        .windowTitle = "Pair a Phone",
        .title = "Pair your phone",
        .subtitle = "Scan this code with the app",
        .status = {.title = "Connecting", .iconState = PairingStatusIconState::connecting},
        .notice = "Not announced on the network: phones may not find this computer",
        .noticeIsWarning = true,
        .codeCard = PairingWindowSnapshot::CodeCard::placeholder,
        .codeCardText = "No code to scan",
        .regenerateTitle = "New Code",
        .minimumPhoneNote = "Needs the app's newest version",
        .devicesHeader = "Paired phones",
        .devicesCount = "1",
        .devices = {{.id = base::Uuid::random(),
                     .displayName = "ANN",
                     .pairedTime = "Paired today",
                     .isConnected = true,
                     .connectedBadge = "Connected",
                     .removeHelp = "Remove ANN"}},
        .listHeight = PairingWindowSnapshot::rowHeight,
    };
    const auto settled = [] {
        for (int round = 0; round < 5; ++round) QCoreApplication::processEvents();
    };
    for (const auto& [theme, palette] :
         {std::pair<const char*, QPalette>{"light", QApplication::style()->standardPalette()},
          std::pair<const char*, QPalette>{"dark", qttest::darkThemePalette()}}) {
        qttest::ThemedApplication themed(palette);
        QtPairingWindow window;
        window.render(shown);
        window.show();
        settled();
        for (const auto& fault : qttest::unreadableIn(window)) ADD_FAILURE() << theme << ": " << fault;
        // The other theme, while the window stays open.
        QApplication::setPalette(theme == std::string("light") ? qttest::darkThemePalette()
                                                               : QApplication::style()->standardPalette());
        settled();
        for (const auto& fault : qttest::unreadableIn(window))
            ADD_FAILURE() << theme << ", then switched: " << fault;
    }
}

}  // namespace
