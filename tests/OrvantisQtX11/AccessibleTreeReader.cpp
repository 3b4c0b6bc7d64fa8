#include "AccessibleTreeReader.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "Support/Rig.hpp"

namespace qttest {

namespace {

// Qt's bridge finds the accessibility bus through the session bus.
std::string speakOnTheRigsBus(const testsupport::Rig& rig) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", rig.value("BUS_ADDRESS").c_str(), 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    return rig.value("DISPLAY");
}

// Keeps the GUI answering until the fixture script `process` ends; false when it ran past
// `limitMs`. The script asks over the bus one property at a time and waits for each answer, so
// the loop wakes on each call as it arrives: QTest::qWaitFor sleeps 10 ms between passes, which
// made a tree of a few hundred controls take tens of seconds to read. The tick still turns
// `settle` every 10 ms for work that reaches the test's own loop without a Qt event.
bool answerUntilFinished(QProcess& process, const std::function<void()>& settle, int limitMs) {
    const QDeadlineTimer deadline(limitMs);
    QTimer tick;
    tick.start(10);
    for (;;) {
        settle();
        if (process.state() == QProcess::NotRunning) return true;
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

}  // namespace

AccessibleApplication::AccessibleApplication(const testsupport::Rig& rig)
    : arguments(speakOnTheRigsBus(rig)), application(arguments.argc, arguments.argv) {}

namespace {

std::vector<AccessibleLine> accessibleLines(const QByteArray& output) {
    std::vector<AccessibleLine> lines;
    for (const auto& line : QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts)) {
        if (line == QLatin1String("READY")) continue;
        const auto fields = line.split('\t');
        lines.push_back({fields.value(0).toStdString(), fields.value(1).toStdString(),
                         fields.value(2).toStdString(), fields.value(3).toStdString(),
                         fields.value(4).toStdString(), fields.value(5).toStdString()});
    }
    return lines;
}

}  // namespace

std::vector<AccessibleLine> readFocusedAccessibles(const std::function<void()>& settle,
                                                   const std::function<void()>& act, double seconds) {
    QProcess reader;
    reader.start("/usr/bin/python3",
                 {QString::fromStdString((testsupport::fixturesFolder() / "accessible-tree.py").string()),
                  QCoreApplication::applicationName(), "--focus", QString::number(seconds)});
    QByteArray output;
    const QDeadlineTimer listening(10000);
    while (!output.contains("READY") && reader.state() != QProcess::NotRunning && !listening.hasExpired()) {
        settle();
        reader.waitForReadyRead(10);
        output += reader.readAllStandardOutput();
    }
    EXPECT_TRUE(output.contains("READY")) << reader.readAllStandardError().toStdString();
    act();
    const bool finished = answerUntilFinished(reader, settle, 30000 + static_cast<int>(seconds * 1000));
    EXPECT_TRUE(finished);
    if (!finished) reader.kill();
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return accessibleLines(output + reader.readAllStandardOutput());
}

std::vector<AccessibleLine> readAccessibleTree(const std::function<void()>& settle) {
    QProcess reader;
    reader.start("/usr/bin/python3",
                 {QString::fromStdString((testsupport::fixturesFolder() / "accessible-tree.py").string()),
                  QCoreApplication::applicationName()});
    const bool finished = answerUntilFinished(reader, settle, 30000);
    EXPECT_TRUE(finished);
    if (!finished) reader.kill();
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return accessibleLines(reader.readAllStandardOutput());
}

void expectNamedControls(const std::vector<AccessibleLine>& lines,
                         const std::vector<std::string>& expectedNames) {
    ASSERT_FALSE(lines.empty());
    static const std::set<std::string> controls{"check box",     "push button",  "slider", "combo box",
                                                "toggle button", "radio button", "dialog", "spin button"};
    for (const auto& line : lines) {
        if (controls.contains(line.role)) {
            EXPECT_FALSE(line.name.empty()) << "a nameless " << line.role << " (" << line.description << ")";
        }
        // A menu's name is its current choice: what it is for comes from its label.
        if (line.role == "combo box") {
            EXPECT_FALSE(line.labels.empty()) << "the menu showing \"" << line.name << "\" has no label";
        }
    }
    for (const auto& name : expectedNames) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const AccessibleLine& line) { return line.name == name; }))
            << '"' << name << "\" is not read out";
    }
}

bool AccessibleLine::hasState(const std::string& state) const {
    const auto words = QString::fromStdString(states).split(',', Qt::SkipEmptyParts);
    return words.contains(QString::fromStdString(state));
}

std::optional<AccessibleLine> findAccessible(const std::vector<AccessibleLine>& lines,
                                             const std::string& role, const std::string& name) {
    for (const auto& line : lines)
        if (line.role == role && line.name == name) return line;
    return std::nullopt;
}

bool actAccessibly(const std::string& role, const std::string& name, const std::string& action,
                   const std::function<void()>& settle, double value) {
    QProcess actor;
    QStringList arguments{
        QString::fromStdString((testsupport::fixturesFolder() / "accessible-act.py").string()),
        QCoreApplication::applicationName(), QString::fromStdString(role), QString::fromStdString(name),
        QString::fromStdString(action)};
    if (action == "set-value") arguments << QString::number(value);
    actor.start("/usr/bin/python3", arguments);
    const bool finished = answerUntilFinished(actor, settle, 30000);
    EXPECT_TRUE(finished);
    if (!finished) actor.kill();
    EXPECT_EQ(actor.exitCode(), 0) << role << " \"" << name << "\" " << action << ": "
                                   << actor.readAllStandardOutput().toStdString()
                                   << actor.readAllStandardError().toStdString();
    // The action arrives as an event of its own: let it through.
    for (int round = 0; round < 20; ++round) settle();
    return finished && actor.exitCode() == 0;
}

}  // namespace qttest
