// The desktop's own dark colour scheme, as Qt reads it from the KDE settings file on a real X
// server: the program keeps the scheme's colours, and its texts and controls read in them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "../OrvantisQt/ThemeContrast.hpp"
#include "Orvantis/UI/PairingWindowController.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "ShownPreferencesWindow.hpp"
#include "Support/Rig.hpp"
#include "Support/VirtualLoop.hpp"
#include "XcbArguments.hpp"

namespace {

using namespace orvanta;

// Writes a kdeglobals file into a temporary directory, points Qt's environment at it and only then
// starts the application, so the palette is built from that file. The palette's window colour is
// compared before and after the pairing window is shown, and the shown window is then searched for
// unreadable contrast. The steps depend on their order: a file or variable that came after the
// application would not shape the palette it starts with.
TEST(QtDarkSchemeOnX11, TheDesktopsDarkSchemeIsKeptAndReads) {
    testsupport::Rig rig("x-session.sh");
    ORVANTA_REQUIRE_RIG(rig);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The stream is a temporary object, so the file is flushed and closed at the end of this
    // statement, before Qt opens it.
    std::ofstream(home.filePath("kdeglobals").toStdString()) << "[Colors:Window]\n"
                                                                "BackgroundNormal=49,54,59\n"
                                                                "ForegroundNormal=252,252,252\n"
                                                                "[Colors:View]\n"
                                                                "BackgroundNormal=27,30,32\n"
                                                                "ForegroundNormal=252,252,252\n"
                                                                "ForegroundInactive=161,169,177\n"
                                                                "[Colors:Button]\n"
                                                                "BackgroundNormal=49,54,59\n"
                                                                "ForegroundNormal=252,252,252\n"
                                                                "[Colors:Selection]\n"
                                                                "BackgroundNormal=61,174,233\n"
                                                                "ForegroundNormal=252,252,252\n"
                                                                "[General]\n"
                                                                "ColorScheme=BreezeDark\n";
    // A Plasma session as Qt's own reader of its settings recognises one.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // Qt picks its platform theme while the application object is constructed, so these variables
    // have to be set above it.
    qputenv("KDE_SESSION_VERSION", "5");
    qputenv("QT_QPA_PLATFORMTHEME", "kde");
    qttest::XcbArguments arguments(rig.value("DISPLAY"));
    QApplication application(arguments.argc, arguments.argv);
    // The expected colour is BackgroundNormal of [Colors:Window], 49,54,59. A mismatch ends the
    // test here, because with another palette the later checks would say nothing about the dark
    // scheme.
    ASSERT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(49, 54, 59))
        << "Qt read the scheme from the settings file";

    testsupport::VirtualLoop v;
    QtApplicationShell shell{v.loop, true};
    PairingWindowController controller{v.loop, shell, nullptr};
    ASSERT_TRUE(qttest::showPairingWindow(controller, shell, [&] { v.poll(); }));
    // The same colour is asked for again once the window is up, so a palette replaced by the shell
    // or the window would show here.
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(49, 54, 59))
        << "the program's own drawing keeps the desktop's colours";
    // Each fault found becomes a failure of its own with its text, and an empty result passes.
    for (const auto& fault : qttest::unreadableIn(*shell.pairingWindow())) ADD_FAILURE() << fault;
    shell.quit(0);
    v.poll();
    QCoreApplication::processEvents();
}

}  // namespace
