// The preferences window and the status menu on Qt's offscreen platform, driven as a user would:
// the switches change the stored settings, the session brings back the tab and the place, the
// window turns round for Arabic, and each tab leaves a screenshot for people to look at.
#include <gtest/gtest.h>

#include <map>

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Glimmory/SupportActionButton.hpp"
#include "Glimmory/SupportMailFailureSheet.hpp"
#include "OffscreenApplication.hpp"
#include "Orvantis/App/AppControllerFixture.hpp"
#include "Orvantis/UI/PreferencesWindowSession.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtStatusMenu.hpp"
#include "Orvantis/UI/StatusBarController.hpp"
#include "PreferencesWindowSteps.hpp"

namespace {

using namespace orvanta;

// Puts a launched controller, a shell and a preferences session on one loop, so a test clicks in
// the window and reads the result from the model. Members are built in the order they are
// declared, and later ones lean on earlier ones: the controller comes from app, the shell takes
// app's loop, and the session's factory reads controller, shell and localization when it makes a
// window. Moving a member above one that it uses would bind it to an object that is not built yet.
struct PreferencesFixture : qttest::PreferencesWindowSteps<PreferencesFixture> {
    // Qt needs the application object before the first widget is created, so it stands ahead of
    // everything that may create one.
    QApplication& application = qttest::offscreenApplication();
    apptest::AppControllerFixture app;
    AppController& controller = app.launch();
    QtApplicationShell shell{app.v.loop, true};
    // As it stands, the input display and the audio server are reachable and the accessibility bus
    // is not, so the page has both granted and missing access to show. The probe reads this member
    // at the moment it is asked, so a test changes the answer by assigning to it before the window
    // is shown.
    platform::DesktopAccessReport access{
        .inputDisplay = true, .accessibilityBus = false, .audioServer = true};
    std::shared_ptr<platform::UserDefaults> languageDefaults = platform::UserDefaults::memory();
    // The two functions give a fixed language and region and the defaults live in memory, so the
    // machine's own language cannot change the English words the tests compare.
    LocalizationManager localization{languageDefaults, StringCatalog::builtIn(),
                                     [] { return std::vector<std::string>{"en"}; },
                                     [] { return std::string("en_US"); }};
    // Goes up each time a reset of the pairings gets through its confirmation, which lets a test
    // tell a confirmed alert from a cancelled one.
    int resets = 0;
    int pairingWindows = 0;
    // What the desktop was asked to open, and whether it takes it.
    std::vector<std::string> links;
    bool acceptsLinks = true;
    // The session calls this factory with the tab to open. It captures the fixture by pointer, so
    // access, acceptsLinks and the counters are read when a callback runs and not when the fixture
    // is built; a test may change them between two clicks. The access probe answers within the
    // call itself.
    PreferencesWindowSession session{[this](int tab) {
        return std::make_unique<PreferencesWindowController>(
            tab, PreferencesWindowCollaborators{
                     .clock = app.v.clock,
                     .shell = shell,
                     .localization = &localization,
                     .services = {.configuration = controller.configurationManager(),
                                  .pairing = controller.pairingManager(),
                                  .probeAccess = [this](auto answer) { answer(access); },
                                  .requestAccessibility = {},
                                  .remoteInputConsent = &controller.remoteInputConsent},
                     .site = {.version = "0.1.0"},
                     .showPairingWindow = [this] { ++pairingWindows; },
                     .resetPairing = [this] { ++resets; },
                     .openURL =
                         [this](std::string_view address) {
                             // Recorded before the answer is given, so a refused address counts
                             // too: one accepted website link and one refused mail link leave two
                             // entries.
                             links.emplace_back(address);
                             return acceptsLinks;
                         },
                 });
    }};

    ~PreferencesFixture() {
        // A destructor's body runs before the members are destroyed, so whatever the quit leaves
        // on the loop is worked off by settle() while the session, the shell and the controller
        // still exist.
        shell.quit(0);
        settle();
    }
    // Gives the steps base, which takes this type as its template argument, a way to turn this
    // fixture's loop.
    void turnLoop() { app.v.poll(); }
    // Follows the manager's pointer without a check. That relies on launch(), which has run by the
    // time a test body can call this.
    ConfigurationManager& configuration() { return *controller.configurationManager(); }
};

TEST(QtPreferencesWindow, TheSwitchesChangeTheStoredSettings) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    auto* remote = f.find<QCheckBox>("remoteControlSwitch");
    ASSERT_NE(remote, nullptr);
    // The start value is read and not assumed, so the test holds for either default: true must
    // become false, and false must become true.
    const bool before = f.configuration().configuration.get().remoteControlEnabled;
    f.click(remote);
    EXPECT_EQ(f.configuration().configuration.get().remoteControlEnabled, !before);
    // The check box is found again by name. A change of the model redraws the page, and the
    // pointer taken before the click may then belong to a widget that is gone.
    EXPECT_EQ(f.find<QCheckBox>("remoteControlSwitch")->isChecked(), !before) << "redrawn from the model";

    f.click(f.find<QCheckBox>("autoStartSwitch"));
    // Exactly one: drawing the box as checked afterwards must not register the login item a second
    // time.
    EXPECT_EQ(f.app.factory.loginItems.registrations(), 1);
    EXPECT_TRUE(f.find<QCheckBox>("autoStartSwitch")->isChecked());
    // Both kinds of row have to be on the page at once, because the fixture reports two kinds of
    // access as present and one as absent.
    EXPECT_EQ(f.find<QWidget>("permissionGranted") != nullptr, true);
    EXPECT_NE(f.find<QWidget>("permissionMissing"), nullptr) << "the accessibility bus is not reachable";
}

TEST(QtPreferencesWindow, ANewcomerSeesTheNextStepWithoutScrollingAndTheSwitchIsNamedByItsText) {
    PreferencesFixture f;
    // The next step depends on this switch, so it has to be off before the window is built,
    // whatever the default is.
    if (f.configuration().configuration.get().remoteControlEnabled)
        f.configuration().setRemoteControlEnabled(false);
    f.session.show(preferencesTabGeneral, true);
    f.screenshot("preferences-general-first-start");
    // Joins the texts of all labels in the row, so a check can look for a phrase without knowing
    // which label holds it. The row is looked up on each call because its words change once the
    // switch is on. Without a row the result is an empty string, in which find() gives npos, so
    // the check fails with a message and no null pointer is followed.
    const auto stepText = [&f] {
        auto* step = f.find<QWidget>("nextStep");
        if (!step) return std::string();
        std::string text;
        for (auto* label : step->findChildren<QLabel*>()) text += label->text().toStdString();
        return text;
    };
    EXPECT_NE(stepText().find("switch on \u201CLet paired phones control this computer\u201D"),
              std::string::npos)
        << stepText();
    // Pairing is offered as the second step: the button is absent while the switch is off, and
    // further down, after the click, the same name is found and pressed.
    EXPECT_EQ(f.find<QPushButton>("nextStepPairButton"), nullptr);
    // Seen at once: the row lies inside the page's visible part with the page scrolled to its top.
    auto* area = qobject_cast<QScrollArea*>(f.window().currentPage());
    ASSERT_NE(area, nullptr);
    auto* step = f.find<QWidget>("nextStep");
    ASSERT_NE(step, nullptr);
    // The row's lower edge, which is height() in its own coordinates, is translated into those of
    // the viewport. In a viewport 500 high, a row that starts at 420 and is 60 high ends at 480
    // and passes; one that starts at 460 ends at 520 and would have to be scrolled to.
    EXPECT_LE(step->mapTo(area->viewport(), QPoint(0, step->height())).y(), area->viewport()->height());

    // The switch is read by the words beside it, not by its section's heading.
    auto* remote = f.find<QCheckBox>("remoteControlSwitch");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(remote)->text(QAccessible::Name).toStdString(),
              "Let paired phones control this computer");
    // The tick says what it is about: the desktop's permission, not the switch.
    auto* granted = f.find<QWidget>("accessGranted");
    ASSERT_NE(granted, nullptr);
    std::string grantedText;
    for (auto* label : granted->findChildren<QLabel*>()) grantedText += label->text().toStdString();
    EXPECT_NE(grantedText.find("The desktop lets Orvanta"), std::string::npos) << grantedText;

    // The last use of this pointer: after the click the row and its button are looked up afresh.
    f.click(remote);
    EXPECT_NE(stepText().find("pair your phone"), std::string::npos) << stepText();
    f.click(f.find<QPushButton>("nextStepPairButton"));
    EXPECT_EQ(f.pairingWindows, 1);
}

// Marks are drawn and left out of what a screen reader reads: no page speaks "✓", "⚠", "↗" or
// "⏸", and none shows one as a character the desktop's fonts may lack.
TEST(QtPreferencesWindow, NoPageReadsOrWritesItsMarksAsCharacters) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    // All of these lie below U+10000, so each is a single QChar and the loop below compares whole
    // characters. A mark above that limit would be split into two halves, each compared by itself.
    const QString marks = QString::fromUtf8("\u2713\u26A0\u25CF\u25AF\u23F8\u2197\u25CB\u25CC");
    // Looks at the drawn text and at the spoken name separately, since a mark can be absent from
    // one and present in the other. It walks the whole window and not just the open page, so the
    // sidebar is swept again with each page.
    const auto sweep = [&](const char* page) {
        for (auto* widget : f.window().findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the widget would be seen once the window is, so parts
            // hidden inside the window are passed over without the answer depending on the window
            // being on screen.
            if (!widget->isVisibleTo(&f.window())) continue;
            // Stays empty for a widget that is neither a label nor a button. An empty string
            // contains no mark, so for such a widget just the spoken name counts.
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
            auto* accessible = QAccessible::queryAccessibleInterface(widget);
            // A widget without an accessible interface, or with one marked invisible, is treated
            // as silent.
            const QString spoken = accessible && !accessible->state().invisible
                                       ? accessible->text(QAccessible::Name)
                                       : QString();
            for (const QChar mark : marks) {
                EXPECT_FALSE(shown.contains(mark)) << page << ": " << shown.toStdString();
                EXPECT_FALSE(spoken.contains(mark)) << page << ": " << spoken.toStdString();
            }
        }
    };
    sweep("general");
    auto* link = f.find<QPushButton>("downloadQuillonLink");
    ASSERT_NE(link, nullptr);
    // Compared as a whole, so a trailing arrow or even a stray space in the name would fail.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(link)->text(QAccessible::Name).toStdString(),
              "Get Quillon for iPhone");
    // A number without a sidebar entry is skipped, so a gap in the numbering does no harm.
    for (int tab = 1; tab < 6; ++tab) {
        auto* entry = f.find<QPushButton>(QString("sidebar-%1").arg(tab).toUtf8().constData());
        if (!entry) continue;
        // Copied before the click, because the click replaces the sidebar and with it this entry;
        // afterwards the text could no longer be asked for.
        const auto page = entry->text().toStdString();
        f.click(entry);  // the sidebar is drawn anew
        sweep(page.c_str());
    }
}

// Secondary texts (descriptions, subtitles, pages not selected in the sidebar) read as text, not
// as disabled: at least 4.5:1 on the window, in the desktop's light theme and in a dark one.
TEST(QtPreferencesWindow, EveryTextReadsAtAContrastOfAtLeastFourAndAHalf) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    const auto sweep = [&](const std::string& page) {
        const QColor window = f.window().palette().color(QPalette::Window);
        for (auto* widget : f.window().findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&f.window())) continue;
            QString shown;
            if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
            // Buttons with a frame paint a background of their own, so measuring their text
            // against the window's colour would say nothing. Flat ones let the window show
            // through.
            if (auto* button = qobject_cast<QPushButton*>(widget); button && button->isFlat())
                shown = button->text();
            // Blank labels have nothing to read, and a disabled widget is meant to look dimmed, so
            // neither is measured.
            if (shown.trimmed().isEmpty() || !widget->isEnabled()) continue;
            auto* accessible = QAccessible::queryAccessibleInterface(widget);
            if (accessible && accessible->state().invisible) continue;  // a drawing, such as the signal waves
            // Styles and style sheets may change a widget's palette when it is polished, which
            // otherwise happens when it is first shown. Reading the palette earlier could give a
            // colour that is not the one drawn.
            widget->ensurePolished();
            // Asks for the role this widget draws its text with. Labels and buttons use different
            // roles, and a secondary text may be given another one, so a fixed role could measure
            // the wrong ink.
            const QColor ink = widget->palette().color(widget->foregroundRole());
            EXPECT_GE(textContrast(ink, window), 4.5)
                << page << ": \"" << shown.toStdString() << "\" in " << ink.name().toStdString() << " on "
                << window.name().toStdString();
        }
    };
    sweep("general");
    for (int tab = 1; tab < 6; ++tab) {
        if (auto* entry = f.find<QPushButton>(QString("sidebar-%1").arg(tab).toUtf8().constData())) {
            const auto page = entry->text().toStdString();
            f.click(entry);  // the sidebar is drawn anew
            sweep(page);
        }
    }
    // The colour follows the theme: a dark palette gets a light secondary text that reads on it.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::Base, QColor(0x1d, 0x1d, 0x1d));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    const QColor secondary = secondaryTextColour(dark);
    EXPECT_GE(textContrast(secondary, dark.color(QPalette::Window)), 4.5);
    // The three checks hold the colour from different sides: it has to stand out from the
    // background, differ from the main text, and be light. Returning the main text's colour would
    // pass the first and the last, but not this one.
    EXPECT_NE(secondary, dark.color(QPalette::WindowText)) << "still told apart from the main text";
    // Lightness runs from 0 to 255, so this asks for the brighter half. A secondary colour fixed
    // for the light theme would be dark and fail here.
    EXPECT_GT(secondary.lightness(), 128);
}

TEST(QtPreferencesWindow, WithoutAccessTheSwitchAsksAndEscapeDeclines) {
    PreferencesFixture f;
    // Set before the window is shown, so that the first probe already finds no input display.
    f.access.inputDisplay = false;
    f.session.show(preferencesTabGeneral, true);
    f.click(f.find<QCheckBox>("remoteControlSwitch"));
    f.settle();
    const auto alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    QTest::keyClick(alerts[0], Qt::Key_Escape);
    f.settle();
    EXPECT_TRUE(f.shell.openAlerts().empty());
    // A click ticks the check box by itself, before anyone has agreed to anything. The box is
    // unticked here because it was redrawn from the model after the refusal; the next line checks
    // that the model was not changed either.
    EXPECT_FALSE(f.find<QCheckBox>("remoteControlSwitch")->isChecked());
    EXPECT_FALSE(f.configuration().configuration.get().remoteControlEnabled);
    EXPECT_NE(f.find<QPushButton>("authorizeButton"), nullptr);
}

// In a Wayland session the open page follows the desktop's dialog as the user answers it, long
// after the window's poll has ended: the input row's text and mark, and whether Authorize is offered.
TEST(QtPreferencesWindow, TheOpenPageFollowsTheDesktopsDialog) {
    using platform::RemoteInputConsent;
    PreferencesFixture f;
    // Input is the one kind of access not granted here, the accessibility bus included, so whether
    // Authorize is offered tells about the input row alone.
    f.access = {.inputDisplay = false,
                .accessibilityBus = true,
                .audioServer = true,
                .remoteInput = RemoteInputConsent::notAsked};
    // The consent reaches the page by two ways: in the probe's report while the window polls, and
    // through the controller's value, whose address the page was given. Both start out equal.
    f.controller.remoteInputConsent = RemoteInputConsent::notAsked;
    f.session.show(preferencesTabGeneral, true);
    // Goes one past the end of the polling, so a later change on the page has to come from the
    // controller's value and not from another probe.
    f.app.v.advance(PreferencesViewModel::pollAfterShow + 1);
    f.settle();
    const InterfaceTexts texts(&f.localization);
    // The input row as a reader sees it: its words, and whether it carries the granted mark.
    const auto inputRow = [&]() -> std::pair<std::string, bool> {
        // The row's object name depends on its state, so both names are tried and the input row is
        // told from the others by its title. The name under which it was found then says whether
        // it carries the granted mark.
        for (const char* name : {"permissionGranted", "permissionMissing"}) {
            for (auto* row : f.window().findChildren<QWidget*>(name)) {
                std::string text;
                for (auto* label : row->findChildren<QLabel*>()) text += label->text().toStdString() + "\n";
                if (text.find(texts("prefs.permissions.remoteInput.title")) != std::string::npos)
                    return {text, std::string_view(name) == "permissionGranted"};
            }
        }
        // No such row: an empty text and false, so the text checks that follow fail with a
        // message.
        return {};
    };
    EXPECT_NE(inputRow().first.find(texts("prefs.permissions.remoteInput.notAsked")), std::string::npos)
        << inputRow().first;
    // Allowed stands in the middle on purpose of the check: the page has to gain the granted mark
    // and lose the button, and then go back again when the access has ended.
    for (const auto consent : {RemoteInputConsent::asking, RemoteInputConsent::allowed,
                               RemoteInputConsent::ended, RemoteInputConsent::refused}) {
        const std::string name(platform::remoteInputConsentName(consent));
        SCOPED_TRACE(name);
        const bool allowed = consent == RemoteInputConsent::allowed;
        f.controller.remoteInputConsent = consent;
        f.settle();
        const auto [text, granted] = inputRow();
        // Allowed shares the general text for granted access. For the other states the key ends in
        // the state's own name, so renaming a state without its catalogue entry would break the
        // lookup.
        EXPECT_NE(
            text.find(texts(allowed ? "prefs.permissions.granted" : "prefs.permissions.remoteInput." + name)),
            std::string::npos)
            << text;
        EXPECT_EQ(granted, allowed);
        // One equation for both directions: the button must be missing when access is allowed and
        // present in the other three states.
        EXPECT_EQ(f.find<QPushButton>("authorizeButton") == nullptr, allowed);
    }
}

TEST(QtPreferencesWindow, DestructiveConfirmationsTakeEscapeAndReturnAsCancel) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    f.click(f.find<QPushButton>("clearDataButton"));
    auto alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    QTest::keyClick(alerts[0], Qt::Key_Escape);
    f.settle();
    EXPECT_TRUE(f.shell.openAlerts().empty());
    EXPECT_FALSE(f.configuration().isClearingData());

    f.click(f.find<QPushButton>("clearDataButton"));
    // Read afresh for each alert, since the list taken before still points at the box that has
    // been closed.
    alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // Return presses the box's default button, so an alert that closes without effect shows that
    // the destructive button is not the default one.
    QTest::keyClick(alerts[0], Qt::Key_Return);
    f.settle();
    EXPECT_TRUE(f.shell.openAlerts().empty());
    EXPECT_FALSE(f.configuration().isClearingData()) << "Return erased everything";

    f.click(f.find<QPushButton>("resetPairingsButton"));
    alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    QTest::keyClick(alerts[0], Qt::Key_Return);
    f.settle();
    EXPECT_TRUE(f.shell.openAlerts().empty());
    EXPECT_EQ(f.resets, 0) << "Return forgot every phone";

    // The action itself is still one press away.
    f.click(f.find<QPushButton>("resetPairingsButton"));
    alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    QAbstractButton* reset = nullptr;
    // Takes the button that is not in the reject role, so the test does not depend on its words.
    // With one cancelling and one acting button a single candidate is left; with more, the last in
    // the list would be taken.
    for (auto* button : alerts[0]->buttons())
        if (alerts[0]->buttonRole(button) != QMessageBox::RejectRole) reset = button;
    ASSERT_NE(reset, nullptr);
    QTest::mouseClick(reset, Qt::LeftButton);
    f.settle();
    // One and not two: the Return pressed in the round before must have added nothing.
    EXPECT_EQ(f.resets, 1);
}

TEST(QtPreferencesWindow, TheSessionBringsBackTheLastTabAndPlace) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    f.click(f.find<QPushButton>("sidebar-2"));
    EXPECT_EQ(f.window().currentPage()->objectName(), "aboutPage");
    f.window().move(120, 140);
    f.settle();
    // Read back after the loop has turned and not assumed to be 120, 140, because the move may
    // have been corrected on the way. What matters is that the reopened window stands in the same
    // place.
    const auto place = f.window().pos();
    f.window().close();
    f.settle();
    // The window is gone but the session is not, and it is the session that keeps the tab and the
    // place for the next show.
    EXPECT_FALSE(f.session.hasVisibleWindow());
    EXPECT_EQ(f.session.selectedTab(), preferencesTabAbout);

    // Asks for the general tab and still gets About: with true as the second argument the tab the
    // session remembers wins over the one asked for.
    f.session.show(preferencesTabGeneral, true);
    EXPECT_EQ(f.window().currentPage()->objectName(), "aboutPage");
    EXPECT_EQ(f.window().pos(), place);

    // A place on no screen there is now: the window opens centred.
    QtPreferencesWindow lost;
    lost.place(WindowFrame{50000, 50000, 820, 600});
    const auto centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Two pixels are allowed because the centre of an even width falls between two pixels and is
    // rounded.
    EXPECT_LE(std::abs(lost.geometry().center().x() - centre.x()), 2);
}

// The window fits the screen it opens on: a screen smaller than the window's wish gets a smaller
// window whose pages scroll, the user can resize it, and its title bar is never out of reach.
TEST(QtPreferencesWindow, TheWindowFitsItsScreenCanBeResizedAndItsPagesScroll) {
    PreferencesFixture f;
    f.session.show(preferencesTabAbout, true);
    auto& window = f.window();
    const QRect area = window.screen()->availableGeometry();
    // frameGeometry() includes the title bar and the borders where geometry() does not, and it is
    // the title bar that must stay within reach.
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << "a window of " << window.width() << "x" << window.height() << " on a screen of " << area.width()
        << "x" << area.height();
    // Equal minimum and maximum sizes are how Qt fixes a window's size, so a gap between them is
    // what makes it resizable.
    EXPECT_LT(window.minimumWidth(), window.maximumWidth()) << "the user can resize it";
    EXPECT_LT(window.minimumHeight(), window.maximumHeight());

    // Smaller than its pages: what does not fit is scrolled to, nothing is squeezed.
    window.resize(window.minimumSize());
    f.settle();
    for (const int tab : {preferencesTabAbout, preferencesTabGeneral}) {
        f.click(f.find<QPushButton>(QString("sidebar-%1").arg(tab).toUtf8().constData()));
        // Opening another page may ask for more room, so the window is brought down to its minimum
        // again before the scroll bar is measured.
        window.resize(window.minimumSize());
        f.settle();
        QWidget* page = f.window().currentPage();
        QScrollArea* scroll = qobject_cast<QScrollArea*>(page);
        // The page may be the scroll area or may lie inside one. The search starts at the page and
        // climbs through its parents until it finds one or runs out of them.
        for (auto* parent = page->parentWidget(); !scroll && parent; parent = parent->parentWidget())
            scroll = qobject_cast<QScrollArea*>(parent);
        ASSERT_NE(scroll, nullptr) << "tab " << tab << " cannot scroll";
        // The bar's maximum is the part of the content that does not fit: content 700 high in a
        // viewport of 450 gives 250. Zero would mean that there is nothing to scroll to.
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "tab " << tab;
        // Content lower than its own minimum would mean that the layout had been squeezed to fit,
        // even if a scroll bar is there.
        EXPECT_GE(scroll->widget()->height(), scroll->widget()->minimumSizeHint().height()) << "tab " << tab;
    }

    // A place the title bar would stand above or beside the screen: moved back within reach.
    QtPreferencesWindow moved;
    // Not the case of a place on no screen at all: 300 to the left and 200 above, a window of 820
    // by 600 still covers 520 by 400 of the area, yet its title bar is out of reach.
    moved.place(WindowFrame{area.left() - 300, area.top() - 200, 820, 600});
    EXPECT_TRUE(area.contains(moved.frameGeometry().topLeft()));
    EXPECT_TRUE(area.contains(moved.frameGeometry()));
}

// A message box is as wide as its title needs, its text wraps to a few lines at most, and its
// icon says what it is: a warning before clearing, information once everything was cleared.
TEST(QtPreferencesWindow, MessageBoxesFitTheirTextsAndTheirIconSaysWhatTheyAre) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    const InterfaceTexts texts(&f.localization);
    // ASSERT_NE returns from the function it stands in, so a missing label ends this lambda but
    // not the test around it.
    const auto fits = [](QMessageBox* box) {
        // The title is measured in bold, which is wider than the box's own font, and 150 pixels
        // are added beside it. A title 180 wide in bold thus needs a box of at least 330.
        QFont bold = box->font();
        bold.setBold(true);
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 150)
            << "the title bar holds the title and its buttons: " << box->windowTitle().toStdString();
        EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
        // This is the object name Qt gives the label of a message box's informative text. A box
        // without such text has no label of that name and stops here.
        auto* body = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        ASSERT_NE(body, nullptr);
        // Three lines and four pixels to spare: at a line spacing of 16 the text may be up to 52
        // high.
        EXPECT_LE(body->height(), 3 * body->fontMetrics().lineSpacing() + 4)
            << body->height() / body->fontMetrics().lineSpacing() << " lines of " << body->width() << " px";
    };
    f.click(f.find<QPushButton>("clearDataButton"));
    auto alerts = f.shell.openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->icon(), QMessageBox::Warning) << "clearing destroys data";
    fits(alerts[0]);
    PreferencesFixture::screenshot(*alerts[0], "alert-clear-data");
    // The acting button is found by its role and not by its words. Pressing it clears the data,
    // and a second box then reports the result.
    for (auto* button : alerts[0]->buttons())
        if (alerts[0]->buttonRole(button) != QMessageBox::RejectRole)
            QTest::mouseClick(button, Qt::LeftButton);
    f.settle();
    alerts = f.shell.openAlerts();
    // Still one alert, but another one: the question has closed and the report of success has
    // taken its place.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->text().toStdString(), texts("alert.uninstall.doneTitle"));
    EXPECT_EQ(alerts[0]->icon(), QMessageBox::Information) << "a success is no warning";
    fits(alerts[0]);
    PreferencesFixture::screenshot(*alerts[0], "alert-data-cleared");
    QTest::keyClick(alerts[0], Qt::Key_Return);
    f.settle();
    EXPECT_TRUE(f.shell.openAlerts().empty());
}

TEST(QtPreferencesWindow, ArabicTurnsTheWindowRoundButAddressesReadLeftToRight) {
    PreferencesFixture f;
    f.localization.setSelectedLanguage(AppLanguage::ar);
    f.session.show(preferencesTabAbout, false);
    auto& window = f.window();
    EXPECT_EQ(window.layoutDirection(), Qt::RightToLeft);
    // Qt lays a window out when it is shown, so the positions compared below mean something only
    // after this.
    window.show();
    f.settle();
    auto* sidebar = window.findChild<QWidget*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    // The layout is mirrored but the coordinates are not: x still grows to the right, so the
    // sidebar on the right has the larger x.
    EXPECT_GT(sidebar->geometry().x(), window.currentPage()->geometry().x())
        << "the sidebar stands on the right";
    auto* support = window.findChild<QWidget*>("supportValue");
    ASSERT_NE(support, nullptr);
    // An address mixes letters with punctuation, which would be reordered for display in a
    // right-to-left widget.
    EXPECT_EQ(support->layoutDirection(), Qt::LeftToRight);
    f.screenshot("preferences-about-ar");

    // Back to English while open: retitled and turned back.
    f.localization.setSelectedLanguage(AppLanguage::en);
    f.settle();
    EXPECT_EQ(f.window().layoutDirection(), Qt::LeftToRight);
    // The expected title is looked up after the language has changed, so it is the English one.
    EXPECT_EQ(f.window().windowTitle().toStdString(), InterfaceTexts(&f.localization)("prefs.title"));
}

TEST(QtPreferencesWindow, TheAboutLinksGoThroughTheMainLoopAndARefusedMailOffersItsFallback) {
    PreferencesFixture f;
    f.session.show(preferencesTabAbout, false);
    EXPECT_EQ(f.find<QLabel>("developerValue")->text(), "Velmark");
    EXPECT_EQ(f.find<QWidget>("developerValueLink"), nullptr) << "the maker is no link";
    auto* website = f.find<glimmory::SupportActionButton>("websiteValueLink");
    ASSERT_NE(website, nullptr);
    EXPECT_EQ(website->accessibleName().toStdString(),
              InterfaceTexts(&f.localization)("about.website.label"));
    f.click(website);
    EXPECT_EQ(f.links, std::vector<std::string>{"https://velmark.org/orvanta"});
    // A link that was taken must leave its button ready for the next press.
    EXPECT_TRUE(f.find<glimmory::SupportActionButton>("websiteValueLink")->isEnabled());

    // The desktop has no mail client: the sheet offers the address, the details and the contact page.
    f.acceptsLinks = false;
    auto* support = f.find<glimmory::SupportActionButton>("supportValueLink");
    ASSERT_NE(support, nullptr);
    f.click(support);
    ASSERT_EQ(f.links.size(), 2u);
    EXPECT_TRUE(f.links[1].starts_with("mailto:support@velmark.org?subject=")) << f.links[1];
    // Asked of the button that is on the page now, because the press may have had the row drawn
    // anew.
    auto* sheet = f.find<glimmory::SupportActionButton>("supportValueLink")->mailFailureSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->websiteButton(), nullptr);
    EXPECT_EQ(*sheet->websiteButton()->action().openedURL(), "https://velmark.org/contact");
    EXPECT_FALSE(
        QAccessible::queryAccessibleInterface(sheet->websiteButton())->text(QAccessible::Name).isEmpty())
        << "the button to the support website is read by its title";
    QTest::mouseClick(sheet->copyEmailButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "support@velmark.org");
    f.screenshot("preferences-about-mail-fallback");
    sheet->closeButton()->click();
    f.settle();
}

// On Linux a menu's accessible name is its current choice; what it is for comes from its label.
TEST(QtPreferencesWindow, TheLanguageMenuIsLabelledByItsRow) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    auto* languages = f.find<QWidget>("languagePicker");
    ASSERT_NE(languages, nullptr);
    // Asks for the label that is tied to the picker and not for the picker's own name, which would
    // give the chosen language.
    EXPECT_EQ(PreferencesFixture::accessibleLabel(languages).toStdString(),
              InterfaceTexts(&f.localization)("prefs.general.language.title"));
}

TEST(QtPreferencesWindow, EveryTabLeavesAScreenshot) {
    PreferencesFixture f;
    f.session.show(preferencesTabGeneral, true);
    const std::vector<std::pair<int, QString>> tabs{{preferencesTabGeneral, "general"},
                                                    {preferencesTabBluetooth, "bluetooth"},
                                                    {preferencesTabKeepAwake, "keep-awake"},
                                                    {preferencesTabAppleTV, "tv-remote"},
                                                    {preferencesTabAbout, "about"}};
    // A screen reader finds a window (not a filler), which page is open, and the page's title as
    // a heading.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&f.window())->role(), QAccessible::Window);
    // Names the title for three of the five pages. A tab that is not in this map skips the heading
    // check below and is still photographed.
    const std::map<int, const char*> titles{{preferencesTabGeneral, "General"},
                                            {preferencesTabBluetooth, "Bluetooth"},
                                            {preferencesTabKeepAwake, "Keep Awake"}};
    for (const auto& [tab, name] : tabs) {
        const auto entryName = QString("sidebar-%1").arg(tab).toUtf8();
        f.click(f.find<QPushButton>(entryName.constData()));
        // The entry is looked up for each press, since the first press has replaced the sidebar.
        f.click(f.find<QPushButton>(entryName.constData()));  // a second click keeps the page's mark
        EXPECT_TRUE(f.find<QPushButton>(entryName.constData())->property("selected").toBool());
        // With each open tab all five entries are asked, 25 answers in the end, and just the open
        // one may call itself selected. Checking the open entry alone would miss a mark left
        // behind on the one before.
        for (const auto& [other, unused] : tabs) {
            auto* entry = f.find<QPushButton>(QString("sidebar-%1").arg(other).toUtf8().constData());
            ASSERT_NE(entry, nullptr);
            auto* accessible = QAccessible::queryAccessibleInterface(entry);
            EXPECT_EQ(accessible->role(), QAccessible::PageTab) << other;
            EXPECT_FALSE(accessible->state().checkable) << other;
            EXPECT_EQ(accessible->state().selected, other == tab)
                << name.toStdString() << " open, entry " << other;
        }
        if (const auto title = titles.find(tab); title != titles.end()) {
            bool heading = false;
            for (auto* label : f.window().currentPage()->findChildren<QLabel*>()) {
                auto* accessible = QAccessible::queryAccessibleInterface(label);
                // The text alone would not do, as the same word may stand in an ordinary label;
                // one label has to have both the words and the heading role.
                if (label->text() == title->second && accessible->role() == QAccessible::Heading)
                    heading = true;
            }
            EXPECT_TRUE(heading) << "no heading \"" << title->second << "\" on " << name.toStdString();
        }
        f.screenshot("preferences-" + name);
    }
}

TEST(QtStatusMenu, TheMenuShowsTheSnapshotAndReportsTheChosenRow) {
    PreferencesFixture f;
    // Keeps the arguments of each request in order. Comparing the whole list later also proves
    // that the menu asked just once.
    std::vector<std::tuple<int, bool, bool>> opened;
    int quits = 0;
    // The callbacks hold opened and quits by reference. Both are declared before the controller
    // and so outlive it, as does the fixture whose loop and shell it uses.
    StatusBarController menu(StatusBarController::Collaborators{
        .loop = f.app.v.loop,
        .app = f.controller,
        .shell = f.shell,
        .localization = &f.localization,
        .openPreferences = [&](int tab, bool restore,
                               bool activate) { opened.emplace_back(tab, restore, activate); },
        .quit = [&] { ++quits; },
    });
    // Turns the loop before the menu is read, so that the controller has had its chance to fill
    // it.
    f.settle();
    auto* status = f.shell.statusMenu();
    ASSERT_NE(status, nullptr);
    const InterfaceTexts texts(&f.localization);
    auto* about = status->action(QString::fromStdString(texts("menu.about")));
    ASSERT_NE(about, nullptr);
    about->trigger();
    f.settle();
    // The first false is the restore argument: choosing About has to lead to About and not to the
    // tab that was open last.
    EXPECT_EQ(opened, (std::vector<std::tuple<int, bool, bool>>{{preferencesTabAbout, false, false}}));
    auto* connection = status->action(QString::fromStdString(texts("menu.connection.disconnected")));
    ASSERT_NE(connection, nullptr);
    // The connection row informs and does nothing when chosen, so it is present but disabled.
    EXPECT_FALSE(connection->isEnabled());

    f.controller.currentDeviceName = std::string("Phone");
    // Name and state are both set before the loop turns, so the row is judged with the two
    // together.
    f.controller.connectionState = ConnectionState::connected;
    f.settle();
    EXPECT_NE(status->action(QString::fromStdString(
                  texts.format("menu.connection.connectedWithDevice", {std::string("Phone")}))),
              nullptr);
    EXPECT_FALSE(QtStatusMenu::icon(ConnectionState::connected, Qt::black).isNull());

    // The open menu follows the desktop's consent dialog as it is answered, while remote control
    // is on.
    f.configuration().setRemoteControlEnabled(true);
    // popup() returns at once, whereas exec() would keep the test inside the menu's own loop until
    // it is closed.
    status->menu()->popup(QPoint(10, 10));
    f.settle();
    // Looks for the row by its text at the moment of the call, so it can show that an old row has
    // gone as well as that a new one has come.
    const auto consentRow = [&](const char* key) {
        return status->action(QString::fromStdString(texts(key))) != nullptr;
    };
    f.controller.remoteInputConsent = platform::RemoteInputConsent::asking;
    f.settle();
    EXPECT_TRUE(consentRow("menu.remoteInput.asking"));
    f.controller.remoteInputConsent = platform::RemoteInputConsent::refused;
    f.settle();
    EXPECT_TRUE(consentRow("menu.remoteInput.missing"));
    // The earlier answer has to leave as the new one arrives, or the open menu would say two
    // things at once.
    EXPECT_FALSE(consentRow("menu.remoteInput.asking"));
    f.controller.remoteInputConsent = platform::RemoteInputConsent::allowed;
    f.settle();
    EXPECT_FALSE(consentRow("menu.remoteInput.missing"));
    EXPECT_TRUE(status->menu()->isVisible()) << "still open";
    status->menu()->hide();

    f.localization.setSelectedLanguage(AppLanguage::ar);
    f.settle();
    EXPECT_EQ(status->menu()->layoutDirection(), Qt::RightToLeft);
    // Found by its text in the new language, so reaching the row shows that it was renamed as well
    // as that it works.
    status->action(QString::fromStdString(InterfaceTexts(&f.localization)("menu.quit")))->trigger();
    f.settle();
    EXPECT_EQ(quits, 1);
}

}  // namespace
