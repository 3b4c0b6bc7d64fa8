// Every settings page on Qt's offscreen platform. In a narrow window (a small size and the
// window's own minimum), in a language of short words, one of long words and one written right to
// left, each page reflows into the width it has: nothing it shows lies beyond the right or left
// edge of the page, where no scroll bar would reach it. Every stop Tab makes on a page has a
// name a screen reader can say. And every page reads in a light and a dark theme, also when the
// theme changes while the window is open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include <string>
#include <vector>

#include "OffscreenApplication.hpp"
#include "Orvantis/UI/EveryPageServices.hpp"
#include "Orvantis/UI/PreferencesWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "PreferencesWindowSteps.hpp"
#include "ThemeContrast.hpp"

namespace {

using namespace orvanta;

// The services come from a base class, so they exist before the members that refer to them and
// outlive those members. The steps base casts itself to this type and reaches `shell` and
// turnLoop() by name, so both must keep their names and stay accessible.
struct NarrowWindowFixture : uitest::EveryPageServices, qttest::PreferencesWindowSteps<NarrowWindowFixture> {
    // Stays the first member: Qt needs its application object before any widget is made.
    QApplication& application = qttest::offscreenApplication();
    std::shared_ptr<platform::UserDefaults> languageDefaults = platform::UserDefaults::memory();
    // The fixed answers "en" and "en_US" keep the starting language independent of the machine the
    // tests run on.
    LocalizationManager localization{languageDefaults, StringCatalog::builtIn(),
                                     [] { return std::vector<std::string>{"en"}; },
                                     [] { return std::string("en_US"); }};
    QtApplicationShell shell{v.loop, true};
    std::unique_ptr<PreferencesWindowController> controller;

    NarrowWindowFixture() {
        // The services start before the controller receives pointers to them. settle() can already
        // be used here because it needs only the loop, not a window.
        startAll([this] { settle(); });
        // The controller gets plain pointers and references into this fixture, so it must be
        // destroyed before what they point to. The one Bluetooth object fills two roles.
        controller = std::make_unique<PreferencesWindowController>(
            preferencesTabGeneral, PreferencesWindowCollaborators{
                                       .clock = v.clock,
                                       .shell = shell,
                                       .localization = &localization,
                                       .services = {.configuration = configuration.get()},
                                       .appleTV = &service,
                                       .site = {.version = "0.1.0"},
                                       .cancelAppleTVPairing = [this] { service.cancelPairing(); },
                                       .bluetooth = &bluetooth,
                                       .bluetoothDevices = &bluetooth,
                                       .keepAwake = &keepAwake,
                                   });
        controller->showWindow();
        settle();
    }
    ~NarrowWindowFixture() {
        // The order runs from user to used: the controller goes first, while the shell and
        // services it refers to still exist, then the shell, then the service. The settling in
        // between lets work queued by one step run before the next one.
        controller->teardown(std::nullopt);
        controller.reset();
        shell.quit(0);
        settle();
        service.stop();
        settle();
    }
    void turnLoop() { v.poll(); }
    // Hands the intent straight to the controller, as no click is needed to reach a page, and
    // returns only after the loop and Qt's events have had their turns, so the window can be
    // inspected at once.
    void intent(PreferencesIntent wanted) {
        controller->handle(std::move(wanted));
        settle();
    }
};

// Every shown piece of the open page that reaches past an edge of its viewport, or a text
// squeezed narrower than it needs, in words a failure message can show.
std::vector<std::string> overflowing(QtPreferencesWindow& window) {
    std::vector<std::string> found;
    auto* page = window.currentPage();
    // Names a piece by class, object name and the first 40 characters of its text; other widgets
    // than labels and buttons get an empty text. The three values go into one arg() call, which
    // fills them in a single pass, so a "%1" inside a label's text is left alone.
    const auto describe = [](QWidget* widget) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
        return QString("%1 %2 \"%3\"")
            .arg(widget->metaObject()->className(), widget->objectName(), text.left(40))
            .toStdString();
    };
    // findChildren() returns descendants only, so the page itself is put in by hand.
    std::vector<QWidget*> pieces{page};
    for (auto* child : page->findChildren<QWidget*>()) pieces.push_back(child);
    for (auto* widget : pieces) {
        // isVisibleTo() asks whether the piece would show if the window did, which also rules out
        // children of a hidden parent. Pieces with no area have nothing to cut off.
        if (!widget->isVisibleTo(&window) || widget->width() <= 0 || widget->height() <= 0) continue;
        QWidget* viewport = nullptr;
        // Climbs to the nearest scroll area, so a piece in a nested one is measured against the
        // inner viewport. The comparison with viewport() is needed because a scroll area has other
        // children too, such as the holders of its scroll bars.
        for (auto* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent->parentWidget());
                area && parent == area->viewport()) {
                viewport = parent;
                break;
            }
        }
        // A piece outside any scroll area has no viewport to be measured against, and the label
        // check further down is passed over as well.
        if (!viewport) continue;
        const QRect place(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        // QRect::right() is left + width - 1, hence the >=. In a viewport 560 wide, a piece of
        // width 560 at 0 ends at 559 and fits; moved to 1 it ends at 560 and is reported.
        if (place.left() < 0 || place.right() >= viewport->width()) {
            std::string widest;
            // Only the viewport's direct child gets the trace, so the cause is printed once and
            // not again for every descendant that sticks out with it.
            if (widget->parentWidget() == viewport) {
                // What holds the page wide: the piece with the widest minimum, level by level.
                for (QWidget* piece = widget; piece;) {
                    // The width a piece needs is the larger of its layout's hint and its explicit
                    // minimum: a hint of 300 with a minimum of 340 counts as 340. A widget without
                    // a hint reports -1, which the minimum of 0 raises to 0.
                    widest +=
                        "\n    " + describe(piece) + " needs " +
                        std::to_string(piece->minimumSizeHint().expandedTo(piece->minimumSize()).width());
                    QWidget* next = nullptr;
                    // Direct children only, so the trace goes down one level per round and each
                    // line printed is a child of the one before.
                    for (auto* child : piece->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                        if (child->isHidden()) continue;
                        const int need = child->minimumSizeHint().expandedTo(child->minimumSize()).width();
                        // The strict comparison keeps the first of several equally wide children.
                        if (!next || need > next->minimumSizeHint().expandedTo(next->minimumSize()).width())
                            next = child;
                    }
                    // A piece with no child left to follow gives null here, which ends the loop.
                    piece = next;
                }
            }
            found.push_back(describe(widget) + " spans " + std::to_string(place.left()) + ".." +
                            std::to_string(place.right()) + " of " + std::to_string(viewport->width()) +
                            widest);
        }
        auto* label = qobject_cast<QLabel*>(widget);
        // A label can lie wholly inside the viewport and still have its text cut, which the edge
        // check cannot see. Labels that wrap are left out because they can answer a narrow width
        // with more lines.
        if (label && !label->wordWrap() && !label->text().isEmpty() &&
            label->width() < label->minimumSizeHint().width())
            found.push_back(describe(widget) + " squeezed to " + std::to_string(label->width()) + " of " +
                            std::to_string(label->minimumSizeHint().width()));
    }
    return found;
}

TEST(QtPreferencesEveryPage, EveryPageReflowsIntoASmallWindowInEveryScript) {
    NarrowWindowFixture f;
    auto& window = f.window();
    // Copied before the loops start resizing the window.
    const QSize minimum = window.minimumSize();
    const std::vector<std::pair<int, const char*>> tabs{{preferencesTabGeneral, "general"},
                                                        {preferencesTabBluetooth, "bluetooth"},
                                                        {preferencesTabKeepAwake, "keep-awake"},
                                                        {preferencesTabAppleTV, "tv-remote"},
                                                        {preferencesTabAbout, "about"}};
    f.intent({.kind = PreferencesIntent::Kind::proximity,
              .value = true,
              .control = ProximityControl::bluetoothAdvanced});
    // Three languages, two sizes and five pages give 30 layouts in one window, so a page is also
    // tested after switches of language and size and not only when freshly opened.
    for (const auto language : {AppLanguage::en, AppLanguage::de, AppLanguage::ar}) {
        f.localization.setSelectedLanguage(language);
        f.settle();
        for (const QSize size : {QSize(560, 420), minimum}) {
            f.window().resize(size);
            f.settle();
            for (const auto& [tab, name] : tabs) {
                f.intent({.kind = PreferencesIntent::Kind::selectTab, .tab = tab});
                // The size is set again once the page is open, so that a window changed by opening
                // it is still measured at the size named in `where`.
                f.window().resize(size);
                f.settle();
                const auto where = std::string(name) + " in " + std::string(code(language)) + " at " +
                                   std::to_string(size.width()) + "x" + std::to_string(size.height());
                // A failure is recorded without stopping, so one run lists the faults of all the
                // layouts.
                for (const auto& piece : overflowing(f.window())) ADD_FAILURE() << where << ": " << piece;
                // The file name carries the page and language but no size, so pictures are taken
                // for one size only.
                if (size == QSize(560, 420) && language != AppLanguage::de)
                    NarrowWindowFixture::screenshot(
                        f.window(), QString("preferences-narrow-%1-%2")
                                        .arg(name, QString::fromStdString(std::string(code(language)))));
            }
        }
    }
}

TEST(QtPreferencesEveryPage, EveryTabStopOnEveryPageHasAName) {
    NarrowWindowFixture f;
    f.intent({.kind = PreferencesIntent::Kind::proximity,
              .value = true,
              .control = ProximityControl::bluetoothAdvanced});
    for (const auto tab : {preferencesTabGeneral, preferencesTabBluetooth, preferencesTabKeepAwake,
                           preferencesTabAppleTV, preferencesTabAbout}) {
        f.intent({.kind = PreferencesIntent::Kind::selectTab, .tab = tab});
        auto& window = f.window();
        // The focus chain in the order Tab walks it, once round the window.
        int stops = 0;
        // Qt links all widgets of a window into a ring, including those that never take the focus.
        // Starting from the window and stepping first means the walk ends when it comes back to
        // the window.
        QWidget* widget = &window;
        do {
            widget = widget->nextInFocusChain();
            // In a do-while loop `continue` jumps to the condition, so a skipped widget is still
            // compared with the window and the walk cannot run past its end. The mask accepts any
            // policy that includes Tab, such as StrongFocus, and leaves out ClickFocus.
            if (!widget->isVisibleTo(&window) || !widget->isEnabled() ||
                !(widget->focusPolicy() & Qt::TabFocus))
                continue;
            ++stops;
            auto* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr);
            // Trimming makes a name of nothing but spaces count as missing.
            EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                << "tab " << tab << ": Tab stops on a nameless " << widget->metaObject()->className() << " \""
                << widget->objectName().toStdString() << "\"";
        } while (widget != &window);
        // Without this, a page on which Tab stops nowhere would pass because no name was ever
        // checked.
        EXPECT_GT(stops, 1) << "tab " << tab;
    }
}

// Used by both theme tests. The text beside each tab goes into failure messages, and in the first
// of them into screenshot names too.
const std::vector<std::pair<int, const char*>> everyPageTabs{{preferencesTabGeneral, "general"},
                                                             {preferencesTabBluetooth, "bluetooth"},
                                                             {preferencesTabKeepAwake, "keep-awake"},
                                                             {preferencesTabAppleTV, "tv-remote"},
                                                             {preferencesTabAbout, "about"}};

TEST(QtPreferencesEveryPage, EveryPageReadsInALightAndADarkTheme) {
    // The loop asks the application for its style before any fixture exists, so the application
    // has to be made here. The fixture then receives the same object.
    qttest::offscreenApplication();
    for (const auto& [theme, palette] :
         {std::pair<const char*, QPalette>{"light", QApplication::style()->standardPalette()},
          std::pair<const char*, QPalette>{"dark", qttest::darkThemePalette()}}) {
        // Declared before the fixture, so the window is built after the theme is in place and is
        // gone before `themed` is destroyed.
        qttest::ThemedApplication themed(palette);
        NarrowWindowFixture f;
        f.intent({.kind = PreferencesIntent::Kind::proximity,
                  .value = true,
                  .control = ProximityControl::bluetoothAdvanced});
        for (const auto& [tab, name] : everyPageTabs) {
            f.intent({.kind = PreferencesIntent::Kind::selectTab, .tab = tab});
            for (const auto& fault : qttest::unreadableIn(f.window()))
                ADD_FAILURE() << name << " in the " << theme << " theme: " << fault;
            NarrowWindowFixture::screenshot(f.window(), QString("preferences-%1-%2").arg(theme, name));
        }
    }
}

// A theme switched while the window is open: what is on the screen takes the new colours, with
// nothing in the window changed that would draw it anew.
TEST(QtPreferencesEveryPage, AThemeSwitchedWhileOpenIsFollowed) {
    qttest::offscreenApplication();
    for (const auto& [tab, name] : everyPageTabs) {
        // Each page starts over with a light palette and a new window, so the colours it shows
        // after the switch cannot come from having been built dark.
        qttest::ThemedApplication themed(QApplication::style()->standardPalette());
        NarrowWindowFixture f;
        f.intent({.kind = PreferencesIntent::Kind::selectTab, .tab = tab});
        // The palette changes on the application alone and no intent is sent, so the window learns
        // of it only through the events that settle() delivers.
        QApplication::setPalette(qttest::darkThemePalette());
        f.settle();
        for (const auto& fault : qttest::unreadableIn(f.window()))
            ADD_FAILURE() << name << " turned dark: " << fault;
        // Going back catches colours that follow the first change but then stay fixed at their
        // dark values.
        QApplication::setPalette(QApplication::style()->standardPalette());
        f.settle();
        for (const auto& fault : qttest::unreadableIn(f.window()))
            ADD_FAILURE() << name << " light again: " << fault;
    }
}

}  // namespace
