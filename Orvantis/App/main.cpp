#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QIcon>
#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "Base/BackgroundQueue.hpp"
#include "Base/CommandStageTrace.hpp"
#include "Base/ConsoleLogSink.hpp"
#include "Base/CryptoLibrary.hpp"
#include "Base/Log.hpp"
#include "Base/MainLoop.hpp"
#include "Orvantis/App/AppDelegate.hpp"
#include "Orvantis/App/OrderlyExit.hpp"
#include "Orvantis/App/OrvantaCommandLine.hpp"
#include "Orvantis/App/ProcessSignals.hpp"
#include "Orvantis/App/ProductionAppServices.hpp"
#include "Orvantis/Core/AppSupportDirectory.hpp"
#include "Orvantis/Core/SandboxDataMigration.hpp"
#include "Orvantis/Localization/LocalizationManager.hpp"
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtFolderPanel.hpp"
#include "Orvantis/UI/Qt/QtStandardTranslations.hpp"
#include "Platform/ApplicationActivation.hpp"
#include "Platform/Linux/AtspiAccessibleText.hpp"
#include "Platform/Linux/DbusInstanceActivation.hpp"
#include "Platform/Linux/ProcRunningApplications.hpp"
#include "Platform/Linux/UnavailableSoftwareUpdater.hpp"
#include "Platform/Linux/WaylandDisplayProbe.hpp"
#include "Platform/Linux/XConnectionLoss.hpp"

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Everything that lives on the main loop; made and destroyed on the loop's thread.
struct Application {
    Application(base::MainLoop& loop, orvanta::QtApplicationShell& shell, std::vector<std::string> arguments,
                platform::ApplicationActivation& activation,
                std::unique_ptr<orvanta::QtStandardTranslations>& qtTranslations)
        : services(loop, environment, &activation),
          // Quitting by signal takes the same path as quitting from the menu, so keep-awake is
          // switched off before the process ends.
          signals(loop.context(), [this](int) { delegate.terminate(); }),
          delegate(orvanta::AppDelegate::Collaborators{
              .loop = loop,
              .shell = shell,
              .makeInstanceCoordinator =
                  [this] {
                      const std::optional<std::string> identifier{
                          std::string(orvanta::defaultBundleIdentifier)};
                      return std::make_unique<orvanta::OrvantaInstanceCoordinator>(
                          identifier, orvanta::OrvantaInstanceCoordinator::processEnvironment(),
                          orvanta::OrvantaInstanceCoordinator::defaultLockFileURL(
                              identifier, services.paths().applicationSupport),
                          orvanta::runningInstancesFrom(std::make_shared<platform::ProcRunningApplications>(),
                                                        [this] { instanceActivation.activateRunningCopy(); }),
                          static_cast<std::int32_t>(::getpid()));
                  },
              .environment = orvanta::OrvantaInstanceCoordinator::processEnvironment(),
              .arguments = std::move(arguments),
              .runStorageMigration =
                  [this] {
                      const auto& paths = services.paths();
                      return orvanta::SandboxDataMigration::runIfNeeded(environment, services.defaults(),
                                                                        paths.userDefaults,
                                                                        paths.applicationSupport, paths.home);
                  },
              .defaults = services.defaults(),
              .makeAppController =
                  [this] {
                      return std::make_unique<orvanta::AppController>(services, services.sleepMonitor(),
                                                                      services.timeSource());
                  },
              .updater = updater,
              .locale = platform::UserLocale::fromEnvironment(environment),
              .localization = localization.get(),
              .openURL = [this](std::string_view address) { return services.urlOpener().openUrl(address); },
              // The desktop may take its time to accept a link; the main loop does not wait for it.
              // A window's link shows the user a fallback when nothing took it, so a chooser the
              // desktop puts up is waited for: cancelling it is a refusal.
              .openLink =
                  [this](std::string address, std::function<void(bool)> answered) {
                      linkQueue.submit([this, address = std::move(address), answered = std::move(answered)] {
                          services.urlOpener().openUrlAwaitingChoice(address, answered);
                      });
                  },
              .probeAccess =
                  [this](std::function<void(platform::DesktopAccessReport)> answer) {
                      services.probeDesktopAccess(std::move(answer));
                  },
              // The settings program is looked up and started on a worker, never on the main loop.
              .requestAccessibility =
                  [this](std::function<void(bool)> answered) {
                      services.openAccessibilitySettings(std::move(answered));
                  },
              .openLoginItemsSettings = [this] { services.loginItems().openLoginItemsSettings(); },
              .youku = dynamic_cast<orvanta::YoukuPlaybackAccess*>(&services.youkuPlaybackAccess()),
              .site = {},
              .portalBackend = platform::remoteDesktopPortalBackend(environment),
              .instanceActivation = &instanceActivation,
              .terminated =
                  [this] {
                      if (afterTermination) afterTermination();
                  },
          }) {
        services.useInterfaceLanguage(localization.get());
        // The play-log folder is picked in the desktop's folder dialog and checked on a worker.
        if (auto* youku = dynamic_cast<orvanta::YoukuPlaybackAccess*>(&services.youkuPlaybackAccess())) {
            const auto text = [this](std::string_view key) {
                return [this, key] { return localization->localizedBundle().text(key); };
            };
            youku->setChooser(orvanta::YoukuPlaybackAccess::Chooser{
                .panel = orvanta::makeQtFolderPanel(loop, {.title = text("prefs.youku.state.chooseTitle"),
                                                           .message = text("prefs.youku.state.chooseMessage"),
                                                           .prompt = text("prefs.youku.state.authorize")}),
                .offMain = [this](std::function<void()> job) { folderQueue.submit(std::move(job)); },
                .toMain = [&loop](std::function<void()> job) { loop.post(std::move(job)); },
            });
        }
        // Right-to-left languages turn every window and menu round, and Qt's own dialogs speak the
        // interface language; the GUI thread applies both, once it runs.
        direction =
            localization->subscribe(loop.executor(), [this, &shell, &qtTranslations](orvanta::AppLanguage) {
                const auto layout = localization->isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
                shell.onGuiThread([&qtTranslations, layout, code = localization->resolvedLanguageCode()] {
                    QApplication::setLayoutDirection(layout);
                    if (qtTranslations) qtTranslations->use(code);
                });
            });
    }

    platform::ProcessEnvironment environment;
    // The application's name on the session bus: a second launch asks its owner to come forward.
    platform::DbusInstanceActivation instanceActivation{std::string(orvanta::defaultBundleIdentifier)};
    platform::UnavailableSoftwareUpdater updater;
    orvanta::ProductionAppServices services;
    // Where links are handed to the desktop; it ends, waiting for them, before the services do.
    base::ThreadPoolQueue linkQueue{1};
    // Where a chosen play-log folder is checked.
    base::ThreadPoolQueue folderQueue{1};
    std::unique_ptr<orvanta::LocalizationManager> localization =
        orvanta::LocalizationManager::fromEnvironment(services.defaults(), environment);
    orvanta::ProcessSignals signals;
    orvanta::AppDelegate delegate;
    base::Subscription direction;
    // What runs once the delegate has terminated, when the process must end without the GUI.
    std::function<void()> afterTermination;
};

// Qt tries the platforms in this order. Without a display or a compositor it needs one that shows
// nothing; a session it cannot reach (no X server behind DISPLAY, no compositor behind
// WAYLAND_DISPLAY) falls through to it too, instead of ending the program.
void chooseQtPlatforms() {
    std::string platforms;
    if (isSet("QT_QPA_PLATFORM")) {
        platforms = std::getenv("QT_QPA_PLATFORM");
    } else {
        if (isSet("DISPLAY")) platforms += "xcb;";
        if (isSet("WAYLAND_DISPLAY")) platforms += "wayland;";
    }
    if (!platforms.ends_with("offscreen"))
        platforms += platforms.empty() || platforms.ends_with(';') ? "offscreen" : ";offscreen";
    ::setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
}

// Qt's Wayland platform waits for the compositor's first answer without a limit, and ends the
// process when the compositor hangs up. A compositor that does not answer this soon is left out of
// the platforms Qt may try; the program then shows its windows through the X server, or runs
// without them.
constexpr std::chrono::seconds compositorAnswerLimit{5};

// The platforms Qt is to try instead of those in QT_QPA_PLATFORM, or none to keep them. Asked while
// the services' thread already runs, so it never touches the environment (another thread may be
// reading it): the answer reaches Qt as its -platform argument.
std::optional<std::string> leaveOutUnansweringCompositor(const base::Logger& log) {
    const QString chosen = QString::fromLocal8Bit(std::getenv("QT_QPA_PLATFORM"));
    QStringList platforms = chosen.split(';', Qt::SkipEmptyParts);
    const auto isWayland = [](const QString& platform) { return platform.startsWith("wayland"); };
    if (std::ranges::none_of(platforms, isWayland)) return std::nullopt;
    const auto socket = platform::WaylandDisplayProbe::socketPath(platform::ProcessEnvironment{});
    if (!socket) return std::nullopt;
    const auto outcome = platform::WaylandDisplayProbe::probe(*socket, compositorAnswerLimit);
    if (outcome == platform::WaylandDisplayProbe::Outcome::answered) return std::nullopt;
    platforms.removeIf(isWayland);
    if (platforms.isEmpty()) platforms.append("offscreen");
    const bool windowless = platforms.front() == "offscreen" || platforms.front() == "minimal";
    log.error("the Wayland compositor at {} {} within {} s; {}", base::pub(*socket),
              base::pub(platform::WaylandDisplayProbe::describe(outcome)), compositorAnswerLimit.count(),
              base::pub(windowless ? std::string("the program runs without windows")
                                   : "windows go through " + platforms.front().toStdString()));
    return platforms.join(';').toStdString();
}

// The command line Qt is given: the program's own, with the platforms to try when they differ
// from QT_QPA_PLATFORM's, unless the user named a platform there.
class GuiArguments {
public:
    GuiArguments(int argc, char** argv, std::optional<std::string> platforms) {
        for (int i = 0; i < argc; ++i) {
            const std::string_view argument(argv[i]);
            if (argument == "-platform" || argument == "--platform" || argument.starts_with("-platform=") ||
                argument.starts_with("--platform="))
                platforms.reset();
        }
        if (platforms) {
            option_ = "-platform";
            value_ = std::move(*platforms);
        }
        pointers_.assign(argv, argv + argc);
        if (!value_.empty()) {
            pointers_.push_back(option_.data());
            pointers_.push_back(value_.data());
        }
        count_ = static_cast<int>(pointers_.size());
        pointers_.push_back(nullptr);
    }
    int& count() { return count_; }
    char** values() { return pointers_.data(); }

private:
    std::string option_;
    std::string value_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

// How long the main loop, once the application is gone, and then main wait for what the application
// left to end on other threads.
constexpr std::chrono::seconds lastWorkLimit{10};

// Ends `loop` once no work is held any more, or at `deadline`, looking every 10 ms. The TV remote's
// stop, begun as the application went, still needs the loop to finish: its host then ends on a
// thread of its own, and that thread must not outlive the loop it reports to.
void stopLoopOnceLastWorkEnded(base::MainLoop& loop, std::chrono::steady_clock::time_point deadline) {
    if (!orvanta::OrderlyExit::lastWorkHeld() || std::chrono::steady_clock::now() >= deadline)
        return loop.stop();
    auto timer = std::make_shared<boost::asio::steady_timer>(loop.context(), std::chrono::milliseconds(10));
    timer->async_wait([&loop, deadline, timer](const boost::system::error_code&) {
        stopLoopOnceLastWorkEnded(loop, deadline);
    });
}

bool debugAsked(const orvanta::OrvantaCommandLine& commandLine) {
    const char* variable = std::getenv(orvanta::OrvantaCommandLine::debugVariable.data());
    return commandLine.debug ||
           (variable != nullptr && *variable != '\0' && std::string_view(variable) != "0");
}

}  // namespace

// Every exit() in the process comes here first, the GUI toolkit's and Xlib's included: the
// program's definition takes the place of the C library's for every library loaded with it.
extern "C" void exit(int status) noexcept {
    orvanta::OrderlyExit::beforeExit();
    using Exit = void (*)(int);
    static const auto libraryExit = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit"));
    libraryExit(status);
    __builtin_unreachable();
}

int main(int argc, char** argv) {
    // Before any thread of ours or of a library starts.
    base::initialiseCryptoLibraries();
    // The last of main, once everything else of it is gone (the GUI, and the main loop with the
    // handlers it still held): what the application left to end on threads of its own ends, and
    // then the crypto libraries are cleaned up. When that wait runs out they are left standing,
    // since a thread may still use them.
    struct EndOfMain {
        ~EndOfMain() {
            if (orvanta::OrderlyExit::awaitLastWork(lastWorkLimit)) base::cleanUpCryptoLibraries();
        }
    } const endOfMain;
    // Whoever reads the standard error may go away (`Orvanta 2>&1 | head`); a log line written then
    // fails and is dropped, instead of the signal ending the program. Sockets never raise it either.
    ::signal(SIGPIPE, SIG_IGN);
    orvanta::ProcessSignals::ignoreHarmlessUntilHandled();
    const auto commandLine = orvanta::OrvantaCommandLine::parse(argc, argv);
    // Benchmarks ask for the time each step of a command takes; the figures are written at the end.
    const auto commandStageReport = base::CommandStageTrace::startFromEnvironment("ORVANTA_COMMAND_STAGES");
    if (commandLine.exitCode) return *commandLine.exitCode;
    base::setLogSink(std::make_shared<base::ConsoleLogSink>(debugAsked(commandLine)));
    const base::Logger startupLog("org.velmark.orvanta", "startup");
    startupLog.debug("debug messages are on");
    chooseQtPlatforms();
    platform::AtspiAccessibleText::settleProcessEnvironment();
    // Qt's loop must not iterate GLib's default context: the accessibility library attaches each
    // application's direct connection there while voice input's worker talks over it, so the GUI
    // thread would read the worker's replies and run the library's handlers at the same time as
    // the worker (which ended the program in the middle of a dictation's start). Nothing else here
    // runs on GLib's loop; set before any thread starts, as the environment is not thread-safe.
    ::setenv("QT_NO_GLIB", "1", 1);
    // Made before the GUI and gone after it, so the GUI never reports to a dead object.
    platform::ApplicationActivation activation;
    const std::vector<std::string> arguments(argv, argv + argc);

    base::MainLoop loop;
    std::unique_ptr<Application> application;
    // Runs once on the main loop: the application goes, then the loop ends.
    bool tornDown = false;
    const auto tearDown = [&] {
        if (tornDown) return;
        tornDown = true;
        application.reset();
        stopLoopOnceLastWorkEnded(loop, std::chrono::steady_clock::now() + lastWorkLimit);
    };
    // The services run before the GUI, which waits on the display: a quit before the GUI runs ends
    // the program from the main loop's thread, once the services are gone.
    std::optional<int> exitWithoutGui;
    // Qt's own dialogs in the interface language; a QObject of the GUI thread, made once the GUI
    // exists (Qt takes the thread that makes its first object for the main one).
    std::unique_ptr<orvanta::QtStandardTranslations> qtTranslations;
    orvanta::QtApplicationShell shell(loop, [&](int exitCode) {
        exitWithoutGui = exitCode;
        loop.post(tearDown);
    });
    orvanta::OrderlyExit orderlyExit([&] {
        loop.post([&] {
            if (!application || application->delegate.hasTerminated()) return tearDown();
            application->afterTermination = [&] { loop.post(tearDown); };
            application->delegate.terminate();
        });
    });

    loop.post([&] {
        application = std::make_unique<Application>(loop, shell, arguments, activation, qtTranslations);
        application->delegate.applicationWillFinishLaunching();
        application->delegate.applicationDidFinishLaunching();
    });
    std::thread core([&] {
        loop.run();
        orderlyExit.finished();
        if (exitWithoutGui) {
            // The GUI thread may be inside the toolkit, waiting on a display that never answers;
            // nothing of it may run its destructors now.
            std::fflush(stdout);
            ::_exit(*exitWithoutGui);
        }
    });
    orderlyExit.install(core.get_id());

    GuiArguments guiArguments(argc, argv, leaveOutUnansweringCompositor(startupLog));
    QApplication gui(guiArguments.count(), guiArguments.values());
    qtTranslations = std::make_unique<orvanta::QtStandardTranslations>();
    QApplication::setQuitOnLastWindowClosed(false);
    // The installed icon and desktop entry name the windows for the desktop's task switcher.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmark.Orvanta"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.velmark.Orvanta")));
    QObject::connect(&gui, &QGuiApplication::applicationStateChanged, &gui,
                     [&activation](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) activation.report();
                     });
    startupLog.info("windowing platform: {}", base::pub(QGuiApplication::platformName().toStdString()));
    // The X server going away is the session ending: the program quits as from its menu. Set after
    // the toolkit has started, which puts in a handler of its own that ends the process.
    platform::XConnectionLoss::install([&loop, &application] {
        loop.post([&application] {
            if (application) application->delegate.terminate();
        });
    });
    if (auto* x11 = gui.nativeInterface<QNativeInterface::QX11Application>())
        platform::XConnectionLoss::adopt(x11->display());

    // The program quit while the GUI was being made; the main loop's thread ends the process.
    if (!shell.guiStarted(orvanta::QtApplicationShell::isInteractivePlatform())) {
        core.join();
        return 0;
    }
    const int exitCode = QApplication::exec();
    shell.guiStopped();
    qtTranslations.reset();

    loop.post(tearDown);
    core.join();
    if (commandStageReport) base::CommandStageTrace::writeReport(*commandStageReport);
    orderlyExit.returning();
    return exitCode;
}
