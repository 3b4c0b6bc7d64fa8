/*
 * Turns a settings snapshot into a widget tree with a heading and up to three sections, holding no
 * state between calls. buildKeepAwakePage reads the flags in snapshot.keepAwake to choose the
 * rows, while small helpers make the captions, switch rows and failure blocks. Switches and retry
 * buttons reach the caller by one path: their handlers call kaSend, which wraps the control and
 * value in a PreferencesIntent. While the snapshot says busy, the switches and retry buttons are
 * disabled.
 */
#include "Orvantis/UI/Qt/QtKeepAwakePage.hpp"

#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/SettingsControls.hpp"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/PreferenceIcon.hpp"
#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"
#include "Orvantis/UI/Qt/QtStatusMark.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"
#include "Orvantis/UI/Qt/SettingsPageFrame.hpp"
#include "Orvantis/UI/Qt/SettingsSection.hpp"
#include "Orvantis/UI/Qt/SettingsSectionDivider.hpp"

namespace orvanta {

namespace {

using KeepAwakePageControl = ProximityControl;
using KeepAwakePageShape = PreferencesKeepAwakePage;
using KeepAwakePageSend = std::function<void(PreferencesIntent)>;

// An empty colour selects the secondary text style; otherwise the colour goes into the sheet as
// given, so "{success}" yields "color: {success}; font-size: 11px;". The label has no parent yet,
// so the caller must place it in a layout that gives it an owner.
QLabel* kaCaption(const QString& text, const QString& colour = {}) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    setTonedStyleSheet(label, colour.isEmpty() ? secondaryText("font-size: 11px;")
                                               : QString("color: %1; font-size: 11px;").arg(colour));
    return label;
}

// The value carries a switch's requested state; kaRetry leaves it false. An empty send is skipped
// because calling an empty std::function throws std::bad_function_call.
void kaSend(const KeepAwakePageSend& send, KeepAwakePageControl control, bool value = false) {
    if (send)
        send(PreferencesIntent{
            .kind = PreferencesIntent::Kind::proximity, .value = value, .control = control});
}

// The row's icon, its title over its subtitle, and the switch. The switch shows the manager's
// value only: a click asks for the change, and the next snapshot shows the outcome.
QWidget* kaSwitchRow(const char* name, const char* icon, QStyle::StandardPixmap fallback,
                     const QString& title, QWidget* subtitle, bool on, bool enabled, int vertical,
                     std::function<void(bool)> changed) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, vertical, 16, vertical);
    layout->setSpacing(16);
    layout->addWidget(new PreferenceIcon(icon, fallback));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* heading = new QLabel(title);
    heading->setWordWrap(true);
    setTonedStyleSheet(heading, "font-weight: 500;");
    // The switch below receives the same title, so hiding this label keeps screen readers from
    // announcing it twice.
    hideFromAccessibility(heading);
    texts->addWidget(heading);
    if (subtitle) texts->addWidget(subtitle);
    // The texts take the spare width, which pushes the switch to the trailing edge and gives long
    // titles room before they wrap.
    layout->addLayout(texts, 1);
    auto* box = settingsSwitch(name, title, on, std::move(changed));
    box->setEnabled(enabled);
    layout->addWidget(box);
    return row;
}

// The idle, screen and lid failures share this button and send the same keepAwakeRetry control, so
// the intent does not tell which one was pressed; only the object names differ.
QPushButton* kaRetry(const char* name, const PreferencesWindowSnapshot& snapshot,
                     const KeepAwakePageSend& send) {
    auto* retry = new QPushButton(qt(snapshot.text("keepAwake.retry")));
    retry->setObjectName(name);
    retry->setEnabled(!snapshot.keepAwake.busy);
    // The handler copies send, since the reference may be gone by the time of a click. With the
    // button as context, the connection ends when the button is destroyed.
    QObject::connect(retry, &QPushButton::clicked, retry,
                     [send] { kaSend(send, KeepAwakePageControl::keepAwakeRetry); });
    return retry;
}

// A warning with its message, what the system said when there is something (selectable, so it
// can be copied into a question), and the retry button under it.
QWidget* kaFailureBlock(const char* name, const QString& message, const PreferencesWindowSnapshot& snapshot,
                        const KeepAwakePageSend& send, const std::string& detail = {}) {
    auto* block = new QWidget;
    // The bare name goes to the button and is the stem for the rest: "idleRetryButton" gives
    // "idleRetryButtonBlock" and "idleRetryButtonDetail".
    block->setObjectName(QString(name) + "Block");
    auto* layout = new QVBoxLayout(block);
    // The surroundings supply the margins: kaPadded for the idle failure, the notes layout for the
    // screen failure.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(markedText(
        StatusMark::warning, toneColour(TextTone::warning, QGuiApplication::palette()), kaCaption(message)));
    if (!detail.empty()) {
        auto* said = kaCaption(qt(detail));
        said->setObjectName(QString(name) + "Detail");
        said->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(said);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(kaRetry(name, snapshot, send));
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return block;
}

// The layout makes inner a child of the holder, so the caller has only the returned widget to
// place.
QWidget* kaPadded(QWidget* inner, int left, int top, int right, int bottom) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(inner);
    return holder;
}

QWidget* kaLidStatus(const PreferencesWindowSnapshot& snapshot, const KeepAwakePageSend& send) {
    const auto& page = snapshot.keepAwake;
    auto* block = new QWidget;
    block->setObjectName("lidStatusBlock");
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    if (page.lidMark == KeepAwakePageShape::LidMark::spinner) {
        auto* spinner = new QProgressBar;
        spinner->setObjectName("lidSpinner");
        // A minimum and maximum of 0 make QProgressBar show a busy animation instead of a
        // percentage.
        spinner->setRange(0, 0);
        spinner->setFixedSize(16, 16);
        spinner->setTextVisible(false);
        // The caption beside it carries the status in words, so screen readers need not stop at
        // the animation.
        hideFromAccessibility(spinner);
        line->addWidget(spinner, 0, Qt::AlignTop);
    } else {
        // A mark that is neither spinner nor approval falls back to the warning sign, so a new
        // LidMark value would show as a warning until it gets a case here.
        const bool approval = page.lidMark == KeepAwakePageShape::LidMark::approval;
        auto* mark = statusMarkLabel(approval ? StatusMark::approval : StatusMark::warning,
                                     toneColour(TextTone::warning, QGuiApplication::palette()));
        mark->setObjectName(approval ? "lidApprovalMark" : "lidWarningMark");
        // Top alignment keeps the mark beside the first line when the status text wraps.
        line->addWidget(mark, 0, Qt::AlignTop);
    }
    auto* text = kaCaption(qt(page.lidStatus));
    text->setObjectName("lidStatus");
    line->addWidget(text, 1);
    layout->addLayout(line);
    if (!page.daemonHint.empty()) {
        // What an administrator runs instead of a settings pane this desktop does not have.
        auto* hint = kaCaption(qt(page.daemonHint));
        hint->setObjectName("daemonHint");
        hint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(hint);
    }
    if (page.lidShowsRetry) {
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(kaRetry("lidRetryButton", snapshot, send));
        buttons->addStretch(1);
        layout->addLayout(buttons);
    }
    return block;
}

}  // namespace

QWidget* buildKeepAwakePage(const PreferencesWindowSnapshot& snapshot, const KeepAwakePageSend& send) {
    // This lambda can hold the snapshot by reference because it runs only during this call; the
    // click handlers below outlive the call and copy send instead.
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto& page = snapshot.keepAwake;
    SettingsPageFrame frame("keepAwakePage", {.alwaysShowsScrollBar = true});
    auto* column = frame.column();

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    auto* title = new QtHeadingLabel(t("keepAwake.title"));
    setTonedStyleSheet(title, "font-size: 24px; font-weight: bold;");
    header->addWidget(title);
    auto* description = new QLabel(t("keepAwake.description"));
    description->setWordWrap(true);
    setTonedStyleSheet(description, secondaryText());
    header->addWidget(description);
    column->addLayout(header);
    // Without the feature the page ends after its title and description; no switch is built, so
    // the page sends no intents.
    if (!page.available) return frame.finish(false);
    const bool usable = !page.busy;

    std::vector<QWidget*> first{kaSwitchRow(
        "keepAwakeSwitch", "weather-clear-night", QStyle::SP_ComputerIcon, t("keepAwake.settings.idleSleep"),
        kaCaption(t("keepAwake.lifetime")), page.enabled, usable, 12,
        [send](bool on) { kaSend(send, KeepAwakePageControl::keepAwakeEnabled, on); })};
    // The divider comes and goes with the failure block, so without a failure no line is left
    // under the switch.
    if (page.showsIdleFailure) {
        first.push_back(new SettingsSectionDivider);
        first.push_back(kaPadded(kaFailureBlock("idleRetryButton", t("keepAwake.idleFailure"), snapshot, send,
                                                page.idleFailureDetail),
                                 16, 12, 16, 12));
    }
    column->addWidget(new SettingsSection(std::nullopt, QColor(), first));

    auto* notes = new QWidget;
    auto* notesLayout = new QVBoxLayout(notes);
    // The notes become the last row of the section below. Side margins of 16 match those of
    // kaSwitchRow, so the text starts in line with the icons.
    notesLayout->setContentsMargins(16, 0, 16, 12);
    notesLayout->setSpacing(8);
    notesLayout->addWidget(kaCaption(t("keepAwake.screenOptionsHint")));
    if (page.showsSuspended) {
        auto* suspended = kaCaption(t("keepAwake.screenOptionsSuspended"));
        suspended->setObjectName("screenSuspendedNote");
        notesLayout->addWidget(markedText(
            StatusMark::paused, QGuiApplication::palette().color(QPalette::PlaceholderText), suspended));
    }
    // No detail is passed here, so this block has only the message and the retry button, unlike
    // the idle one.
    if (page.showsScreenFailure)
        notesLayout->addWidget(
            kaFailureBlock("screenRetryButton", t("keepAwake.screenOptionsFailure"), snapshot, send));
    column->addWidget(new SettingsSection(
        t("keepAwake.settings.screenProtection"), QColor(),
        {kaSwitchRow("preventScreenLockSwitch", "system-lock-screen", QStyle::SP_DialogSaveButton,
                     t("keepAwake.preventScreenLock"), nullptr, page.preventScreenLock, usable, 6,
                     [send](bool on) { kaSend(send, KeepAwakePageControl::preventScreenLock, on); }),
         new SettingsSectionDivider,
         kaSwitchRow("preventScreenSaverSwitch", "video-display", QStyle::SP_DesktopIcon,
                     t("keepAwake.preventScreenSaver"), nullptr, page.preventScreenSaver, usable, 6,
                     [send](bool on) { kaSend(send, KeepAwakePageControl::preventScreenSaver, on); }),
         notes}));

    // Stays null for a value other than active or hint, and kaSwitchRow then shows the title
    // alone.
    QWidget* lidSubtitle = nullptr;
    if (page.lidSubtitle == KeepAwakePageShape::LidSubtitle::active) {
        auto* active = kaCaption(t("keepAwake.lidActive"), "{success}");
        active->setObjectName("lidActive");
        lidSubtitle =
            markedText(StatusMark::ok, toneColour(TextTone::success, QGuiApplication::palette()), active);
    } else if (page.lidSubtitle == KeepAwakePageShape::LidSubtitle::hint) {
        lidSubtitle = kaCaption(t("keepAwake.lidHint"));
        lidSubtitle->setObjectName("lidHint");
    }
    std::vector<QWidget*> lid{
        kaSwitchRow("lidClosedSwitch", "computer-laptop", QStyle::SP_ComputerIcon, t("keepAwake.lidClosed"),
                    lidSubtitle, page.lidClosed, usable, 10,
                    [send](bool on) { kaSend(send, KeepAwakePageControl::keepAwakeWithLidClosed, on); })};
    // The status goes in before the divider, so it reads as part of the lid switch above. Its top
    // margin is 0 because that row already leaves 10 pixels below its content.
    if (page.showsLidStatus) lid.push_back(kaPadded(kaLidStatus(snapshot, send), 16, 0, 16, 12));
    lid.push_back(new SettingsSectionDivider);
    lid.push_back(kaSwitchRow(
        "autoEnableSwitch", "system-shutdown", QStyle::SP_BrowserReload, t("keepAwake.autoEnable"),
        kaCaption(t("keepAwake.settings.startupHint")), page.automaticallyEnable, usable, 10,
        [send](bool on) { kaSend(send, KeepAwakePageControl::keepAwakeAutomatically, on); }));
    column->addWidget(new SettingsSection(t("keepAwake.settings.lidAndStartup"), QColor(), lid));
    return frame.finish();
}

}  // namespace orvanta
