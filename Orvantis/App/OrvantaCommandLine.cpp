/*
 * Decides from the command line whether the program runs at all, before any long-lived application
 * object exists. The arguments go through a Qt parser that knows the program's own options and the
 * toolkit's; a line it cannot accept, a help request or a version request is answered with text
 * and an exit code. Otherwise the result has no exit code and carries only the debug choice.
 * Toolkit options are checked but not passed on in the result.
 */
#include "Orvantis/App/OrvantaCommandLine.hpp"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <string>

#include "Orvantis/App/AppDelegate.hpp"
#include "Orvantis/Core/ApplicationBuild.hpp"

namespace orvanta {
namespace {

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    // The length is that of the converted bytes, since a character outside ASCII may take more
    // than one.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString versionText() {
    const auto& build = applicationBuild();
    std::string text = std::string(build.name) + " " + std::string(build.version);
    // An empty build leaves out the parentheses too: "Name 1.2" rather than "Name 1.2 ()".
    if (!build.build.empty()) text += " (" + std::string(build.build) + ")";
    return QString::fromStdString(text + "\n");
}

// The GUI toolkit's own options, which it takes from the same command line when it starts: accepted
// here so that they reach it, and listed by --help-all. A name with a value takes the next
// argument, or the text after "=".
struct ToolkitOption {
    const char* name;
    // Null for a plain switch, which takes no value.
    const char* valueName;
    const char* description;
};

// The value names matter for parsing as well as for the help: in "-style fusion", a style entry
// without one would leave "fusion" as a positional argument, and the whole line would be refused.
constexpr ToolkitOption toolkitOptions[] = {
    {"platform", "platformName[:options]", "The windowing platform plugin, with its options."},
    {"platformpluginpath", "path", "Where to look for platform plugins."},
    {"platformtheme", "theme", "The platform theme."},
    {"plugin", "plugin", "An additional plugin to load; may be given more than once."},
    {"style", "style", "The widget style."},
    {"stylesheet", "file", "A style sheet for every window."},
    {"widgetcount", nullptr, "Prints how many widgets were left when the program ends."},
    {"reverse", nullptr, "Lays every window out right to left."},
    {"qwindowgeometry", "geometry", "The first window's geometry, as in 100x100+50+50."},
    {"geometry", "geometry", "The same as --qwindowgeometry."},
    {"qwindowicon", "icon", "The windows' default icon."},
    {"icon", "icon", "The same as --qwindowicon."},
    {"qwindowtitle", "title", "The first window's title."},
    {"title", "title", "The same as --qwindowtitle."},
    {"session", "session", "Restores the program from an earlier session."},
    {"display", "display", "The X display, in place of $DISPLAY."},
    {"name", "name", "The X instance name (ICCCM 4.1.2.5)."},
    {"visual", "id", "The X visual to use."},
    {"nograb", nullptr, "Never grabs the pointer (useful in debuggers)."},
    {"dograb", nullptr, "Grabs the pointer even in a debugger."},
    {"qmljsdebugger", "value", "Starts the QML debugger, as in port:1234[,block]."},
};

void addToolkitOptions(QCommandLineParser& parser, bool listed) {
    for (const auto& option : toolkitOptions) {
        QCommandLineOption line(QString::fromLatin1(option.name), QString::fromLatin1(option.description));
        if (option.valueName) line.setValueName(QString::fromLatin1(option.valueName));
        // Hidden options are still parsed; they are only left out of the help text.
        if (!listed) line.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(line);
    }
}

// What the options leave out is in the manual page.
constexpr std::string_view manualNote =
    "\nHow to pair a phone, where the settings and the log are, and what keeping the computer awake\n"
    "with its lid closed needs: see the manual page, Orvanta(1) (man Orvanta).\n";

// The program's options; `listToolkitOptions` shows the toolkit's in the help as well.
struct OrvantaOptionParser {
    explicit OrvantaOptionParser(bool listToolkitOptions);
    // Declared before the options because their initializers run in this order and two of them
    // call the parser. Those two register themselves; the debug option is only built here and is
    // added in the constructor.
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    QCommandLineOption version = parser.addVersionOption();
    QCommandLineOption debug{
        QString::fromLatin1(OrvantaCommandLine::debugOption.data(), OrvantaCommandLine::debugOption.size()),
        QStringLiteral("Write debug messages to the log (also %1=1).")
            .arg(QString::fromLatin1(OrvantaCommandLine::debugVariable.data(),
                                     OrvantaCommandLine::debugVariable.size()))};
};

OrvantaOptionParser::OrvantaOptionParser(bool listToolkitOptions) {
    parser.setApplicationDescription(
        QStringLiteral("Lets a paired phone control this computer. Runs in the system tray."));
    // The toolkit's options are words after a single dash, as in "-style fusion".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(debug);
    // The desktop's autostart entry says so when the session starts the program.
    const auto loginItem = AppDelegate::loginItemArgument.substr(2);
    // Qt takes option names without their dashes, which is why the first two characters were cut
    // off. Nothing reads this option here; registering it keeps a start at login from being
    // refused as a usage error.
    QCommandLineOption startedAtLogin(
        QString::fromLatin1(loginItem.data(), loginItem.size()),
        QStringLiteral("Set by the autostart entry: the program was started at login."));
    parser.addOption(startedAtLogin);
    addToolkitOptions(parser, listToolkitOptions);
}

}  // namespace

OrvantaCommandLine OrvantaCommandLine::parse(int argc, char** argv) {
    QStringList arguments;
    // The list keeps the program's name as its first entry, which the parser skips.
    for (int index = 0; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);

    OrvantaOptionParser options(false);
    auto& parser = options.parser;
    OrvantaCommandLine result;
    // parse() reports a failure instead of ending the process as process() would, so the exit code
    // stays this function's choice. Positional arguments do not make it fail, hence the second
    // test.
    const bool understood = parser.parse(arguments) && parser.positionalArguments().isEmpty();
    const bool wantsAllHelp = understood && parser.isSet(QStringLiteral("help-all"));
    // Both kinds of help need a line that was understood, so "--help --nonsense" gives the usage
    // error, not the help.
    const bool wantsHelp = understood && (parser.isSet(options.help) || wantsAllHelp);
    if (!understood || wantsHelp) {
        // The usage names the program as it was started; that takes an application object.
        int count = 1;
        // The application keeps a reference to the count, so both live to the end of this block. A
        // count of one hands it the program's name alone, and it is gone again before the caller
        // starts its own.
        QCoreApplication application(count, argv);
        if (!understood) {
            // An empty error text means parsing succeeded and a positional argument was the
            // trouble, so first() has an entry to return: "Orvanta foo" reports "Unexpected
            // argument: foo".
            const QString reason =
                parser.errorText().isEmpty()
                    ? QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first())
                    : parser.errorText();
            print(stderr, reason + QStringLiteral("\n\n") + parser.helpText());
            result.exitCode = usageExitCode;
        } else {
            // A second parser, used for its help text alone, because the first one registered the
            // toolkit's options as hidden.
            const OrvantaOptionParser everything(true);
            const QString text = wantsAllHelp ? everything.parser.helpText() : parser.helpText();
            print(stdout, text + QString::fromLatin1(manualNote.data(), manualNote.size()));
            result.exitCode = 0;
        }
        return result;
    }
    // Reached only when no help was asked for, so help wins when both are given.
    if (parser.isSet(options.version)) {
        print(stdout, versionText());
        result.exitCode = 0;
        return result;
    }
    // Only the option counts here; the environment variable is not read.
    result.debug = parser.isSet(options.debug);
    return result;
}

}  // namespace orvanta
