/*
 * Builds the TV-remote preferences page from one snapshot as a new tree of widgets and keeps no
 * state between builds. makeAppleTVRemotePage stacks four cards in a column and adds an error line
 * below them when the snapshot has one; the small helpers at the top make the labels, symbols and
 * cards. Controls show the snapshot's values and report what the user did as a PreferencesIntent
 * through send. The switch and the mode choice go back to the old value at once, so a change is
 * seen when a later snapshot is drawn. Handlers hold their own copy of send because they outlive
 * the call that built the page.
 */
#include "Orvantis/UI/Qt/QtAppleTVRemotePage.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtDisclosureButton.hpp"
#include "Orvantis/UI/Qt/QtFittingRow.hpp"
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtStatusMark.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"
#include "Orvantis/UI/Qt/SettingsPageFrame.hpp"
#include "Orvantis/UI/Qt/SettingsSection.hpp"
#include "Orvantis/UI/Qt/SettingsSectionDivider.hpp"

namespace orvanta {

namespace {

using RemotePageIntent = PreferencesIntent::Kind;
using SendPreferencesIntent = std::function<void(PreferencesIntent)>;

// Brace tokens, not colours Qt can parse: a style string that holds one has to be set through
// setTonedStyleSheet, since a plain setStyleSheet would not understand it.
const char* const appleTVGreen = "{success}";
const char* const appleTVOrange = "{warning}";

// Makes a label that wraps at the width it is given. With an empty style no style sheet is set, so
// the label keeps the look it inherits. A caller that needs a single line turns wrapping off
// afterwards, as the devices title does.
QLabel* appleTVText(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty()) setTonedStyleSheet(label, style);
    return label;
}

// A symbol in a tinted rounded square; decoration only.
QLabel* appleTVSymbol(const char* name, QStyle::StandardPixmap fallback, int side, int symbol,
                      const QString& tint) {
    auto* label = new QLabel;
    label->setFixedSize(side, side);
    label->setAlignment(Qt::AlignCenter);
    // The icon theme may lack the name, so the style's standard icon stands in. A pixmap can also
    // come out smaller than asked for; the fixed square and the centring keep the layout the same
    // in both cases.
    label->setPixmap(
        QIcon::fromTheme(name, QApplication::style()->standardIcon(fallback)).pixmap(symbol, symbol));
    setTonedStyleSheet(label, QString("background: %1; border-radius: 9px;").arg(tint));
    hideFromAccessibility(label);
    return label;
}

// Finds its icon as appleTVSymbol does, but has no tinted square, and its width follows the
// pixmap. Where the text beside several icons has to line up, the caller fixes the width, as the
// guide cards do with 18 px for a 16 px icon.
QLabel* appleTVMark(const QString& iconName, QStyle::StandardPixmap fallback, int size) {
    auto* label = new QLabel;
    label->setPixmap(
        QIcon::fromTheme(iconName, QApplication::style()->standardIcon(fallback)).pixmap(size, size));
    hideFromAccessibility(label);
    return label;
}

// A card of the page: the shared card with 16 px inside and 12 px between its rows.
QWidget* appleTVCard(const char* name, const std::vector<QWidget*>& rows, int padding = 16) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);
    // The layout makes content the parent of the rows, so callers create them with plain new and
    // hand them over. They appear from top to bottom in the order of the vector.
    for (auto* row : rows) column->addWidget(row);
    auto* card = new SettingsSection(std::nullopt, {}, {content});
    card->setObjectName(name);
    return card;
}

// Puts the symbol, the name above its status line, and the switch in one row, and adds a second
// row when the page names an action. The status colour comes from page.tone and the icon from
// page.mark. The two are read independently, so whoever fills the page has to keep them in step.
QWidget* appleTVRemoteCard(const PreferencesAppleTVPage& page, const PreferencesWindowSnapshot& snapshot,
                           const SendPreferencesIntent& send) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(
        appleTVSymbol("video-display", QStyle::SP_ComputerIcon, 42, 23, "rgba(10, 132, 255, 26)"));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* name = appleTVText(qt(page.advertisedName), "font-weight: 600;");
    name->setObjectName("appleTVName");
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(name);

    // A tone other than good or warning takes the secondary text colour, so a tone added later
    // looks neutral until it gets a branch here.
    const QString color = page.tone == AppleTVStatusTone::good      ? appleTVGreen
                          : page.tone == AppleTVStatusTone::warning ? appleTVOrange
                                                                    : QStringLiteral("{secondary}");
    auto* statusLine = new QWidget;
    statusLine->setObjectName("appleTVStatusLine");
    auto* statusLayout = new QHBoxLayout(statusLine);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    // There is no default branch: a mark without a case adds no icon, and the status text then
    // starts at the leading edge of the line.
    switch (page.mark) {
        case AppleTVStatusMark::spinner: {
            auto* spinner = new QProgressBar;
            spinner->setObjectName("appleTVSpinner");
            // A range from 0 to 0 makes QProgressBar show a busy animation instead of a share of
            // work done.
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setFixedSize(32, 10);
            hideFromAccessibility(spinner);
            statusLayout->addWidget(spinner);
            break;
        }
        case AppleTVStatusMark::paused:
            statusLayout->addWidget(appleTVMark("media-playback-pause", QStyle::SP_MediaPause, 12));
            break;
        case AppleTVStatusMark::listening:
            statusLayout->addWidget(appleTVMark("network-wireless", QStyle::SP_DriveNetIcon, 12));
            break;
        case AppleTVStatusMark::connected:
            statusLayout->addWidget(appleTVMark("emblem-ok", QStyle::SP_DialogApplyButton, 12));
            break;
        case AppleTVStatusMark::attention:
            statusLayout->addWidget(appleTVMark("dialog-warning", QStyle::SP_MessageBoxWarning, 12));
            break;
    }
    // The token goes into the string before the style is toned. For a warning tone the string
    // handed over is color: {warning}; font-size: 11px;
    auto* statusText = appleTVText(qt(page.statusText), QString("color: %1; font-size: 11px;").arg(color));
    statusText->setObjectName("appleTVStatus");
    statusLayout->addWidget(statusText, 1);
    texts->addWidget(statusLine);
    // The stretch gives the spare width to the texts, which keeps the switch at the trailing edge
    // however short the name is.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);

    auto* enabled = new QCheckBox;
    enabled->setObjectName("appleTVEnabledSwitch");
    enabled->setAccessibleName(t("appletv.enable"));
    enabled->setToolTip(t("appletv.enable"));
    // Set before toggled is connected, so building the page for an enabled remote sends no intent.
    enabled->setChecked(page.enabled);
    // The switch shows the service's value; the change comes back through the service.
    QObject::connect(enabled, &QCheckBox::toggled, enabled, [enabled, send](bool wanted) {
        // With signals blocked the old state can be put back quietly; otherwise setChecked would
        // emit toggled again and ask for the opposite. If the box was off and is clicked, wanted
        // is true, the box returns to off and the intent carries true. The send comes last, so no
        // widget is touched after it.
        const QSignalBlocker quiet(enabled);
        enabled->setChecked(!wanted);
        send(PreferencesIntent{.kind = RemotePageIntent::appleTVSetEnabled, .value = wanted});
    });
    layout->addWidget(enabled);

    std::vector<QWidget*> rows{row};
    // Without an action the card is a single row. With one, a divider and a button row follow, and
    // the stretch in front of the button pushes it to the trailing side.
    if (page.action != AppleTVStatusAction::none) {
        rows.push_back(new SettingsSectionDivider);
        auto* holder = new QWidget;
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addStretch(1);
        auto* actionButton = new QPushButton(qt(page.actionTitle));
        actionButton->setObjectName("appleTVStatusAction");
        // The intent says that the button was pressed, not which action its title stood for, so
        // the receiver has to know that from its own state.
        QObject::connect(actionButton, &QPushButton::clicked, actionButton,
                         [send] { send(PreferencesIntent{.kind = RemotePageIntent::appleTVStatusAction}); });
        holderLayout->addWidget(actionButton);
        rows.push_back(holder);
    }
    return appleTVCard("appleTVRemoteCard", rows);
}

// Builds the choice between the two touch-surface modes, with a line of help below it. The help
// text and its icon come ready from the page and describe what the page says, so they change with
// the next snapshot and not with the click.
QWidget* appleTVModeCard(const PreferencesAppleTVPage& page, const PreferencesWindowSnapshot& snapshot,
                         const SendPreferencesIntent& send) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    auto* picker = new QWidget;
    picker->setObjectName("appleTVModePicker");
    picker->setAccessibleName(t("appletv.mode"));
    // As wide as its two choices in the language shown, so a long word is not cut off.
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    // A choice of two: picking the other mode asks for it and leaves the current one checked
    // until the next snapshot says what the service made of it.
    std::vector<QRadioButton*> choices;
    // This order is the order on screen. The code below counts on exactly two entries: current is
    // either 0 or 1, and the handler blocks choices[0] and choices[1] by index.
    const std::pair<tarnwick::RemoteTrackpadMode, const char*> segments[] = {
        {tarnwick::RemoteTrackpadMode::mouse, "appletv.mode.mouse"},
        {tarnwick::RemoteTrackpadMode::direction, "appletv.mode.direction"}};
    for (const auto& [mode, key] : segments) {
        auto* choice = new QRadioButton(t(key));
        choice->setObjectName(mode == tarnwick::RemoteTrackpadMode::mouse ? "appleTVModeMouse"
                                                                          : "appleTVModeDirection");
        choice->setChecked(page.mode == mode);
        choices.push_back(choice);
        // Adding the buttons to the picker's layout makes them siblings. Sibling radio buttons
        // exclude each other, so checking one unchecks the other without a button group.
        pickerLayout->addWidget(choice, 1);
    }
    const std::size_t current = page.mode == segments[0].first ? 0 : 1;
    // A second loop, because each handler copies the complete list of choices. Connecting this
    // late also keeps the setChecked calls above from counting as a user's choice.
    for (std::size_t index = 0; index < choices.size(); ++index) {
        QObject::connect(choices[index], &QRadioButton::toggled, choices[index],
                         [send, choices, index, current, mode = segments[index].first](bool checked) {
                             // One click makes both buttons emit toggled. With mouse current and
                             // direction picked, the mouse button reports false and stops here,
                             // while direction reports true with index 1 against current 0 and
                             // goes on.
                             if (!checked || index == current) return;
                             {
                                 // Checking the current button again also unchecks the picked one,
                                 // so both are blocked to keep the way back silent. The inner
                                 // scope ends the blocking before the intent is sent.
                                 const QSignalBlocker first(choices[0]), second(choices[1]);
                                 choices[current]->setChecked(true);
                             }
                             send(PreferencesIntent{.kind = RemotePageIntent::appleTVSetMode, .mode = mode});
                         });
    }
    auto* header = new QtFittingRow(16, 10);
    header->add(appleTVText(t("appletv.mode"), "font-weight: 600;"));
    header->addStretch();
    header->add(picker);

    auto* help = new QWidget;
    auto* helpLayout = new QHBoxLayout(help);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->setSpacing(6);
    // Aligned to the top so that the icon stays beside the first line when the help text wraps.
    helpLayout->addWidget(appleTVMark(qt(page.modeHelpIcon), QStyle::SP_ArrowUp, 14), 0, Qt::AlignTop);
    auto* helpText = appleTVText(qt(page.modeHelp), secondaryText());
    helpText->setObjectName("appleTVModeHelp");
    helpLayout->addWidget(helpText, 1);
    return appleTVCard("appleTVModeCard", {header, help});
}

// Lists the paired phones below a header with their count and the pair button. The body is either
// a notice that there are none, or one row for each device and a footer that clears the list. The
// count is text taken from page.deviceCount and is not worked out from page.devices here.
QWidget* appleTVDevicesCard(const PreferencesAppleTVPage& page, const PreferencesWindowSnapshot& snapshot,
                            const SendPreferencesIntent& send) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    auto* titleGroup = new QWidget;
    auto* titleLayout = new QHBoxLayout(titleGroup);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(8);
    // The heading keeps its words on one line: wrapped into what the pair button leaves, a long
    // translation was cut. Where both do not fit, the button goes below it.
    auto* devicesTitle = appleTVText(t("appletv.devices"), "font-weight: 600;");
    devicesTitle->setObjectName("appleTVDevicesTitle");
    devicesTitle->setWordWrap(false);
    titleLayout->addWidget(devicesTitle);
    auto* badge = new QLabel(qt(page.deviceCount));
    badge->setObjectName("appleTVDeviceCount");
    setTonedStyleSheet(badge, secondaryText("font-size: 11px; padding: 2px 7px; border-radius: 8px; "
                                            "background: rgba(128, 128, 128, 30);"));
    titleLayout->addWidget(badge);
    auto* pair = new QPushButton(QIcon::fromTheme("list-add"), t("appletv.pair"));
    pair->setObjectName("appleTVPairButton");
    pair->setDefault(true);
    pair->setEnabled(page.pairEnabled);
    QObject::connect(pair, &QPushButton::clicked, pair,
                     [send] { send(PreferencesIntent{.kind = RemotePageIntent::appleTVPair}); });
    auto* header = new QtFittingRow(12, 10);
    header->add(titleGroup);
    header->addStretch();
    header->add(pair);

    std::vector<QWidget*> rows{header, new SettingsSectionDivider};
    if (page.devices.empty()) {
        auto* empty = new QWidget;
        empty->setObjectName("appleTVNoDevices");
        auto* layout = new QHBoxLayout(empty);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(12);
        layout->addWidget(appleTVSymbol("phone", QStyle::SP_ComputerIcon, 34, 16, "rgba(128, 128, 128, 26)"));
        layout->addWidget(appleTVText(t("appletv.devices.empty"), secondaryText()), 1);
        rows.push_back(empty);
        // Returns before the footer is built, since an empty list leaves nothing to clear.
        return appleTVCard("appleTVDevicesCard", rows);
    }
    bool first = true;
    for (const auto& device : page.devices) {
        // The exchange yields true for the first device and false afterwards, so lines appear
        // between rows but not above the first: three devices get two lines.
        if (!std::exchange(first, false)) {
            // The line starts under the row's text, past the phone symbol.
            auto* indented = new QWidget;
            auto* indentLayout = new QHBoxLayout(indented);
            indentLayout->setContentsMargins(46 - 16, 0, 0, 0);
            indentLayout->addWidget(new SettingsSectionDivider);
            rows.push_back(indented);
        }
        auto* row = new QWidget;
        row->setObjectName("appleTVDevice");
        // The device rows share one object name; this property is what tells them apart.
        row->setProperty("deviceID", qt(device.id));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 4, 0, 4);
        layout->setSpacing(12);
        layout->addWidget(
            appleTVSymbol("phone", QStyle::SP_ComputerIcon, 34, 16,
                          device.connected ? "rgba(46, 157, 79, 26)" : "rgba(128, 128, 128, 26)"));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new QLabel(qt(device.name));
        name->setObjectName("appleTVDeviceName");
        name->setWordWrap(true);
        setTonedStyleSheet(name, "font-weight: 500;");
        // At most two lines: a longer name is cut rather than growing the row.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2);
        texts->addWidget(name);
        // A phone that is not connected gets no second line, so its row holds the name alone and
        // its symbol keeps the grey tint.
        if (device.connected) {
            auto* connected = appleTVText(t("appletv.status.connected"),
                                          QString("color: %1; font-size: 11px;").arg(appleTVGreen));
            connected->setObjectName("appleTVDeviceConnected");
            texts->addWidget(connected);
        }
        layout->addLayout(texts, 1);
        layout->addSpacing(12);
        auto* remove = new QPushButton(t("common.remove"));
        remove->setObjectName("appleTVRemoveButton");
        // The visible word is the same in each row, so the spoken name is taken from the device to
        // say which one the button belongs to.
        remove->setAccessibleName(qt(device.removeAccessibleName));
        remove->setEnabled(page.removeEnabled);
        // The id is copied into the handler because the reference to the device belongs to a
        // snapshot that may be gone by the time of the click.
        QObject::connect(remove, &QPushButton::clicked, remove, [send, id = device.id] {
            send(PreferencesIntent{.kind = RemotePageIntent::appleTVRemove, .item = id});
        });
        layout->addWidget(remove);
        rows.push_back(row);
    }
    rows.push_back(new SettingsSectionDivider);
    auto* footer = new QWidget;
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->addStretch(1);
    auto* clear = new QPushButton(QIcon::fromTheme("edit-delete"), t("appletv.clear"));
    clear->setObjectName("appleTVClearButton");
    clear->setFlat(true);
    setTonedStyleSheet(clear, "color: {danger};");
    // Uses the same flag as the row buttons, so removing one phone and clearing the list are on or
    // off together.
    clear->setEnabled(page.removeEnabled);
    QObject::connect(clear, &QPushButton::clicked, clear,
                     [send] { send(PreferencesIntent{.kind = RemotePageIntent::appleTVClear}); });
    footerLayout->addWidget(clear);
    rows.push_back(footer);
    return appleTVCard("appleTVDevicesCard", rows);
}

// One button of the remote: a heading, what it does and, for some, a smaller note.
QWidget* appleTVGuideButton(const AppleTVGuideCard& card) {
    auto* box = new QFrame;
    box->setObjectName("appleTVGuideCard");
    // The rule names the object because QLabel is a QFrame too: a bare QFrame rule would paint the
    // background and the round corners behind the labels inside as well. It matches by the object
    // name set above, so the two have to change together.
    setTonedStyleSheet(
        box, "QFrame#appleTVGuideCard { background: rgba(128, 128, 128, 12); border-radius: 10px; }");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* symbol = appleTVMark(qt(card.icon), QStyle::SP_ArrowRight, 16);
    symbol->setFixedWidth(18);
    heading->addWidget(symbol, 0, Qt::AlignTop);
    heading->addWidget(appleTVText(qt(card.title), "font-weight: 600;"), 1);
    column->addLayout(heading);
    if (!card.action.empty()) column->addWidget(appleTVText(qt(card.action)));
    if (card.detail) column->addWidget(appleTVText(qt(*card.detail), secondaryText("font-size: 11px;")));
    // Takes up the height left over, so the texts stay at the top when the card is made taller
    // than they need.
    column->addStretch(1);
    // A screen reader reads the card as one element: its texts as sentences, each ended once.
    QString spoken;
    // A missing detail becomes an empty part and is skipped. With the title Back, the action Goes
    // back. and no detail, the result is Back. Goes back. because the title gains a full stop and
    // the action keeps its own.
    for (const QString& part :
         {qt(card.title), qt(card.action), card.detail ? qt(*card.detail) : QString()}) {
        if (part.isEmpty()) continue;
        if (!spoken.isEmpty()) spoken += ' ';
        spoken += part;
        // The set includes sentence endings of other scripts and the ellipsis, so a translated
        // text does not get a second mark. Calling back() needs a non-empty string, which holds
        // because a non-empty part was just added.
        if (!QStringLiteral(".!?\u3002\uFF01\uFF1F\u061F\u2026").contains(spoken.back())) spoken += '.';
    }
    box->setAccessibleName(spoken);
    return box;
}

// Stacks the first pair, the media block and then the other pairs: three pairs come out as pair 0,
// media, pair 1, pair 2. With no pairs the media block stands alone, because the first is tested
// for and the last loop starts at 1.
QWidget* appleTVGuideContent(const AppleTVControlsGuide& guide) {
    auto* content = new QWidget;
    content->setObjectName("appleTVGuideContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);
    const auto pairRow = [](const std::pair<AppleTVGuideCard, AppleTVGuideCard>& pair) {
        auto* row = new QtFittingRow(12, 12, 452);
        row->add(appleTVGuideButton(pair.first), 1);
        row->add(appleTVGuideButton(pair.second), 1);
        return row;
    };
    if (!guide.pairs.empty()) column->addWidget(pairRow(guide.pairs[0]));

    auto* media = new QFrame;
    media->setObjectName("appleTVGuideMedia");
    // Bound to the object name for the same reason as in appleTVGuideButton: the labels inside
    // must not take on the frame's background.
    setTonedStyleSheet(
        media, "QFrame#appleTVGuideMedia { background: rgba(128, 128, 128, 12); border-radius: 10px; }");
    auto* mediaColumn = new QVBoxLayout(media);
    mediaColumn->setContentsMargins(12, 12, 12, 12);
    mediaColumn->setSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* symbol = appleTVMark(qt(guide.media.icon), QStyle::SP_MediaPlay, 16);
    symbol->setFixedWidth(18);
    heading->addWidget(symbol);
    heading->addWidget(appleTVText(qt(guide.media.title), "font-weight: 600;"), 1);
    mediaColumn->addLayout(heading);
    auto* gestures = new QtFittingRow(12, 12, 354);
    for (const auto& gesture : guide.gestures) {
        auto* entry = new QWidget;
        entry->setObjectName("appleTVGuideGesture");
        // Keeps the wrapping labels from being squeezed into a column narrower than 110 px.
        entry->setMinimumWidth(110);
        auto* layout = new QVBoxLayout(entry);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        layout->addWidget(appleTVText(qt(gesture.title), secondaryText("font-size: 11px;")));
        layout->addWidget(appleTVText(qt(gesture.action)));
        // Joins both labels into one name, so that the gesture and its effect are read out
        // together.
        entry->setAccessibleName(qt(gesture.title) + ": " + qt(gesture.action));
        gestures->add(entry, 1);
    }
    mediaColumn->addWidget(gestures);
    auto* notes = new QVBoxLayout;
    notes->setSpacing(4);
    for (const auto& note : guide.mediaNotes)
        notes->addWidget(appleTVText(qt(note), secondaryText("font-size: 11px;")));
    mediaColumn->addLayout(notes);
    column->addWidget(media);

    for (std::size_t index = 1; index < guide.pairs.size(); ++index)
        column->addWidget(pairRow(guide.pairs[index]));
    return content;
}

// Makes the header that opens and closes the guide, and the guide itself when the page carries
// one. The chevron follows guideExpanded while the content follows page.guide, so a page has to
// set both for an open guide and neither for a closed one.
QWidget* appleTVGuideSection(const PreferencesAppleTVPage& page, const PreferencesWindowSnapshot& snapshot,
                             const SendPreferencesIntent& send, bool rightToLeft) {
    auto* header = new QtDisclosureButton(page.guideExpanded);
    header->setObjectName("appleTVGuideHeader");
    header->setFlat(true);
    header->setText(qt(snapshot.text("appletv.controls.title")));
    // The forward chevron points to the trailing side, so it turns round for right to left.
    header->setIcon(
        QIcon::fromTheme(page.guideExpanded ? "go-down"
                         : rightToLeft      ? "go-previous"
                                            : "go-next",
                         QApplication::style()->standardIcon(page.guideExpanded ? QStyle::SP_ArrowDown
                                                             : rightToLeft      ? QStyle::SP_ArrowLeft
                                                                                : QStyle::SP_ArrowRight)));
    // The 32 is the padding of 16 px above and below from the style that follows, which leaves 20
    // px for the text; a change to the padding has to be made in both places.
    header->setMinimumHeight(20 + 32);
    setTonedStyleSheet(
        header,
        "QPushButton { text-align: left; padding: 16px; font-weight: 600; border: none; background: "
        "transparent; } QPushButton:hover { background: rgba(128, 128, 128, 13); }");
    // Asks for the opposite of the state this page was drawn with. The handler adds or removes no
    // content; the guide appears when a page that carries it is drawn.
    QObject::connect(header, &QPushButton::clicked, header, [send, expanded = page.guideExpanded] {
        send(PreferencesIntent{.kind = RemotePageIntent::appleTVShowGuide, .value = !expanded});
    });
    std::vector<QWidget*> rows{header};
    if (page.guide) rows.push_back(appleTVGuideContent(*page.guide));
    auto* card = new SettingsSection(std::nullopt, {}, rows);
    card->setObjectName("appleTVGuideSection");
    return card;
}

}  // namespace

// The snapshot must have its appleTV part set, since it is dereferenced without a test. The cards
// copy what they need from the page while they are built, so the snapshot need not outlive the
// call.
QWidget* makeAppleTVRemotePage(const PreferencesWindowSnapshot& snapshot, const SendPreferencesIntent& send) {
    const auto& page = *snapshot.appleTV;
    SettingsPageFrame frame("appleTVPage", {.bottomMargin = 28, .spacing = 16, .alwaysShowsScrollBar = true});
    auto* column = frame.column();

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* title = new QtHeadingLabel(qt(snapshot.text("appletv.title")));
    setTonedStyleSheet(title, "font-size: 22px; font-weight: bold;");
    header->addWidget(title);
    header->addWidget(appleTVText(qt(snapshot.text("appletv.subtitle")), secondaryText()));
    column->addLayout(header);
    column->addSpacing(4);

    column->addWidget(appleTVRemoteCard(page, snapshot, send));
    column->addWidget(appleTVModeCard(page, snapshot, send));
    column->addWidget(appleTVDevicesCard(page, snapshot, send));
    column->addWidget(appleTVGuideSection(page, snapshot, send, snapshot.rightToLeft));
    // The error comes last in the column, below the guide. Without a message nothing is added and
    // no space is kept for it.
    if (page.errorMessage) {
        auto* error = appleTVText(qt(*page.errorMessage), "color: {danger};");
        error->setObjectName("appleTVError");
        // The label takes its colour from the style token, but the mark is handed a colour value,
        // so that one is worked out from the application's palette when the page is built.
        column->addWidget(
            markedText(StatusMark::warning, toneColour(TextTone::danger, QGuiApplication::palette()), error));
    }
    return frame.finish();
}

}  // namespace orvanta
