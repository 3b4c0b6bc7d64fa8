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
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

QString versionText() {
    const auto& build = applicationBuild();
    std::string text = std::string(build.name) + " " + std::string(build.version);
    if (!build.build.empty()) text += " (" + std::string(build.build) + ")";
    return QString::fromStdString(text + "\n");
}

// What the options leave out is in the manual page.
constexpr std::string_view manualNote =
    "\nHow to pair a phone, where the settings and the log are, and what keeping the computer awake\n"
    "with its lid closed needs: see the manual page, Orvanta(1) (man Orvanta).\n";

}  // namespace

OrvantaCommandLine OrvantaCommandLine::parse(int argc, char** argv) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lets a paired phone control this computer. Runs in the system tray."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption debug(QString::fromLatin1(debugOption.data(), debugOption.size()),
                                   QStringLiteral("Write debug messages to the log (also %1=1).")
                                       .arg(QString::fromLatin1(debugVariable.data(), debugVariable.size())));
    parser.addOption(debug);
    // The desktop's autostart entry says so when the session starts the program.
    const auto loginItem = AppDelegate::loginItemArgument.substr(2);
    QCommandLineOption startedAtLogin(
        QString::fromLatin1(loginItem.data(), loginItem.size()),
        QStringLiteral("Set by the autostart entry: the program was started at login."));
    parser.addOption(startedAtLogin);

    OrvantaCommandLine result;
    const bool understood = parser.parse(arguments) && parser.positionalArguments().isEmpty();
    const bool wantsHelp = understood && parser.isSet(help);
    if (!understood || wantsHelp) {
        // The usage names the program as it was started; that takes an application object.
        int count = 1;
        QCoreApplication application(count, argv);
        if (!understood) {
            const QString reason =
                parser.errorText().isEmpty()
                    ? QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first())
                    : parser.errorText();
            print(stderr, reason + QStringLiteral("\n\n") + parser.helpText());
            result.exitCode = usageExitCode;
        } else {
            print(stdout, parser.helpText() + QString::fromLatin1(manualNote.data(), manualNote.size()));
            result.exitCode = 0;
        }
        return result;
    }
    if (parser.isSet(version)) {
        print(stdout, versionText());
        result.exitCode = 0;
        return result;
    }
    result.debug = parser.isSet(debug);
    return result;
}

}  // namespace orvanta
