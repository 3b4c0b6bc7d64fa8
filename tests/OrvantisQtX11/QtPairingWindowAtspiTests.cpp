// The pairing window over a real pairing session, as a screen reader and the keyboard meet it on a
// real X server with the accessibility bus: its Tab stops are its controls, New Code keeps the
// focus while the new code is made, and a finished pairing names the phone, says it is done and
// offers a button that closes the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "AccessibleTreeReader.hpp"
#include "KeyboardPresses.hpp"
#include "Orvantis/Localization/LocalizedBundle.hpp"
#include "Orvantis/Pairing/PairingBootstrapSessionCoordinatorFixture.hpp"
#include "Orvantis/UI/BundlePairingTexts.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Support/Rig.hpp"

namespace {

using namespace orvanta;

// Drives the pairing window with keys and accessible actions over a coordinator fixture whose
// clock and code renderer are moved by hand. PairingWindowFixture builds the application, the
// session, the shell and the controller, and its `open` must succeed before a test touches the
// window. One test follows the focus under Tab and through a new code. The other takes a
// credential through provisioning, prepare and finalize, then reads the result in the window and
// presses Done.
const std::string pairingPhoneName = "Ann's Phone";

// The order of the members matters, because they are constructed as declared and destroyed in
// reverse. The application comes before the widgets that need it, `pairing` before `seeded`, whose
// initialiser uses it, and the controller last, as it takes the addresses of members above it.
struct PairingWindowFixture {
    // With `withPairedPhone`, the trust store already holds a phone when the window opens.
    PairingWindowFixture(testsupport::Rig& rig, bool withPairedPhone)
        : application(rig), seeded([&] {
              // Seeding runs inside the initialiser of `seeded`, so the store is filled and
              // relaunched before the controller is given the coordinator and the device list.
              // Done in the constructor's body, it would come after those pointers were taken.
              if (withPairedPhone) {
                  pairing.store(pairing.pairedDocument());
                  pairing.relaunch();
              }
              return withPairedPhone;
          }()) {}
    // A test may have closed the window itself, as the one with Done does, so the close is
    // reported only for a window that is still open. The members are all still alive while this
    // body runs.
    ~PairingWindowFixture() {
        if (controller.isWindowOpen()) controller.windowWillClose();
        shell.quit(0);
        settle();
    }

    // Work on one loop can post more to the other, so the two take turns ten times. A single turn
    // could stop halfway through such a chain.
    void settle() {
        for (int round = 0; round < 10; ++round) {
            pairing.v.poll();
            QCoreApplication::processEvents();
        }
    }
    // Opens the window with a fresh code, active.
    bool open() {
        controller.showWindow();
        // Virtual time has to move before the request for a code is looked for. If none was made
        // there is nothing to finish, and opening fails at once.
        pairing.v.advance(0.1);
        if (pairing.renderer->requests.empty()) return false;
        pairing.renderer->finishLast();
        return QTest::qWaitFor(
            [&] {
                settle();
                auto* window = shell.pairingWindow();
                // Activation is asked for again on each turn until the window is the active one,
                // since the window manager grants it in its own time. Key presses and focus checks
                // depend on it.
                if (window && window->isVisible() && QApplication::activeWindow() != window)
                    window->activateWindow();
                return window && QApplication::activeWindow() == window;
            },
            10000);
    }
    // Dereferences the shell's pointer without a check, so call it only after `open` has returned
    // true.
    QtPairingWindow& window() { return *shell.pairingWindow(); }
    std::string text(std::string_view key) const { return english.text(key); }
    void press(QWidget* focused, Qt::Key key) {
        qttest::pressKey(focused, key);
        settle();
    }

    qttest::AccessibleApplication application;
    pairingtest::CoordinatorFixture pairing;
    bool seeded;
    QtApplicationShell shell{pairing.v.loop, true};
    // The tests leave these three values as they start. What the window shows about a finished
    // pairing has to come through the coordinator and the manager's list of devices.
    base::Published<bool> isPaired{false};
    base::Published<ConnectionState> connection{ConnectionState::disconnected};
    base::Published<std::optional<std::string>> currentName;
    LocalizedBundle english{&StringCatalog::builtIn(), "en", "en_US"};
    PairingWindowController controller{pairing.v.loop, shell,
                                       PairingHub{
                                           .isPaired = &isPaired,
                                           .connectionState = &connection,
                                           .currentDeviceName = &currentName,
                                           .pairedDevices = &pairing.manager->pairedDevices,
                                           .coordinator = pairing.coordinator.get(),
                                           .removePairedDevice = [](const PairedDevice&) {},
                                       },
                                       uitest::bundlePairingTexts(english)};
};

// With a phone paired, Tab goes from control to control, never to a nameless filler; Space on New
// Code makes a new code and the focus is still on New Code after it, not on the removal.
TEST(QtPairingWindowOnAtspi, TabStopsAreControlsAndNewCodeKeepsTheFocus) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    PairingWindowFixture f(rig, true);
    ASSERT_TRUE(f.open());

    auto* regenerate = f.window().findChild<QPushButton*>("regenerate");
    ASSERT_NE(regenerate, nullptr);
    // The second function makes the focus move while the first keeps the loops running. The result
    // holds the accessibles that took the focus, as the bus reported them.
    const auto stops =
        qttest::readFocusedAccessibles([&] { f.settle(); },
                                       [&] {
                                           for (int press = 0; press < 8; ++press) {
                                               // With no focused widget, the key goes to the window
                                               // itself, so that Tab can still bring the focus to a
                                               // first control.
                                               auto* focused = QApplication::focusWidget();
                                               f.press(focused ? focused : &f.window(), Qt::Key_Tab);
                                               QTest::qWait(50);
                                           }
                                       },
                                       3);
    ASSERT_FALSE(stops.empty());
    bool reachedNewCode = false;
    // Every stop is checked for its role and name, while New Code has to turn up only once among
    // them.
    for (const auto& stop : stops) {
        EXPECT_NE(stop.role, "filler") << "an unnamed Tab stop";
        EXPECT_FALSE(stop.name.empty()) << "a nameless " << stop.role;
        if (stop.role == "push button" && stop.name == f.text("pairing.action.regenerate"))
            reachedNewCode = true;
    }
    EXPECT_TRUE(reachedNewCode);

    // The focus is brought to the button by Tab, as a user would do it. The limit of 20 presses
    // ends the loop if the button cannot be reached, and the assertion after it then fails.
    for (int press = 0; press < 20 && QApplication::focusWidget() != regenerate; ++press)
        f.press(QApplication::focusWidget() ? QApplication::focusWidget() : &f.window(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), regenerate);
    // The count is taken before Space, so the comparison below proves that this press asked for a
    // code. With one request so far, there must be at least two afterwards.
    const auto requests = f.pairing.renderer->requests.size();
    f.press(regenerate, Qt::Key_Space);
    f.pairing.v.advance(0.1);
    ASSERT_GT(f.pairing.renderer->requests.size(), requests) << "no new code was asked for";
    f.pairing.renderer->finishLast();
    // The focus is read only when the button is enabled again, because Qt takes the focus away
    // from a widget that is disabled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            f.settle();
            return regenerate->isEnabled();
        },
        10000));
    QTest::qWait(200);
    f.settle();
    std::vector<std::string> focused;
    for (const auto& line : qttest::readAccessibleTree([&] { f.settle(); }))
        if (line.hasState("focused")) focused.push_back(line.role + " \"" + line.name + "\"");
    // Comparing the whole list demands that New Code is the one line with the focus; an empty list
    // or a second focused line fails.
    EXPECT_EQ(focused,
              std::vector<std::string>{"push button \"" + f.text("pairing.action.regenerate") + "\""});
}

// A phone pairs while the window is open: the window says so in its heading, names the phone with
// the name it sent, and its Done button closes the window.
TEST(QtPairingWindowOnAtspi, APairingNamesThePhoneAndDoneClosesTheWindow) {
    testsupport::Rig rig("atspi-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    PairingWindowFixture f(rig, false);
    ASSERT_TRUE(f.open());

    auto& trust = *f.pairing.manager;
    // The credential is issued for the session the window has open, under the name the window
    // should show later. Its ID and key are needed by both transactions below.
    const auto issued = trust.provisionControlCredential(pairingtest::transaction, f.pairing.sessionID(),
                                                         pairingtest::phone, pairingPhoneName, std::nullopt);
    ASSERT_TRUE(issued);
    f.pairing.service.onPairingProvisioned(pairingtest::phone);
    // The two actions run in this order on the same transaction, device and credential. Each must
    // succeed, and a refusal ends the test with its error code.
    for (const auto action :
         {PairingCredentialTransactionAction::prepare, PairingCredentialTransactionAction::finalize}) {
        const auto outcome = trust.applyCredentialTransaction(
            PairingCredentialTransactionRequest{.action = action,
                                                .protocolVersion = 2,
                                                .transactionID = pairingtest::transaction,
                                                .deviceID = pairingtest::phone,
                                                .credentialID = issued->credentialID,
                                                .nonce = "n",
                                                .timestampMilliseconds = 0,
                                                .signature = {}},
            std::span<const std::uint8_t>(issued->key));
        ASSERT_TRUE(outcome.ok) << outcome.errorCode.value_or("");
    }
    f.settle();
    // The session's own state is checked before the window is read, which tells a pairing that did
    // not finish from a window that did not show it.
    ASSERT_EQ(f.pairing.state().kind, PairingBootstrapSessionState::Kind::completed);
    QTest::qWait(200);
    f.settle();

    const auto lines = qttest::readAccessibleTree([&] { f.settle(); });
    // The expected words are built from the same catalogue text as the window's, with the phone's
    // name filled in.
    const auto paired = f.english.format("pairing.status.completed", {FormatArgument(pairingPhoneName)});
    EXPECT_TRUE(qttest::findAccessible(lines, "label", paired)) << "no label reads \"" << paired << '"';
    // The title may appear under whatever role, so only the name is compared.
    const bool doneHeading = std::ranges::any_of(lines, [&](const qttest::AccessibleLine& line) {
        return line.name == f.text("pairing.completed.title");
    });
    EXPECT_TRUE(doneHeading) << "the window does not say the pairing is done";
    EXPECT_FALSE(qttest::findAccessible(lines, "label", f.text("pairing.title")))
        << "the heading still asks to scan a code";
    ASSERT_TRUE(qttest::findAccessible(lines, "push button", f.text("common.done")));

    // Done is pressed through the accessibility bus, so the button has to offer an action there as
    // well as a name.
    ASSERT_TRUE(qttest::actAccessibly("push button", f.text("common.done"), "first", [&] { f.settle(); }));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            f.settle();
            // The controller is asked, not the widget, so the close must have reached it.
            return !f.controller.isWindowOpen();
        },
        10000))
        << "Done did not close the window";
}

}  // namespace
