/*
 * Builds a scrolling settings page from one snapshot and turns the user's actions on its controls
 * into intents. The constructor lays out header, device section and cards as the snapshot's flags
 * allow; the controls built here report through sendControl and leave the stored snapshot alone,
 * so a new state arrives only with a later snapshot. That one goes to apply, which updates the
 * status line and the picker in place and returns false when anything else it compares has
 * changed. shown_ holds the snapshot on display, while status_ and waves_ point into the device
 * section, which may not have been built.
 */
#include "Orvantis/UI/Qt/QtBluetoothPage.hpp"

#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/SettingsControls.hpp"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/PreferenceIcon.hpp"
#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtDisclosureButton.hpp"
#include "Orvantis/UI/Qt/QtFittingRow.hpp"
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"
#include "Orvantis/UI/Qt/QtStatusMark.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"
#include "Orvantis/UI/Qt/QtThresholdSlider.hpp"
#include "Orvantis/UI/Qt/SettingsSection.hpp"
#include "Orvantis/UI/Qt/SettingsSectionDivider.hpp"

namespace orvanta {

namespace {

using Control = ProximityControl;

// The span must stay a whole multiple of the step for both ends to be reachable: -30 minus -100 is
// 70, which is 14 steps of 5 and so 15 positions.
constexpr int btThresholdLowest = -100;
constexpr int btThresholdHighest = -30;
constexpr int btThresholdStep = 5;

// A reading such as "-67 dBm" stays left to right inside text of either direction.
QString btLeftToRight(const std::string& text) {
    // U+2066 opens a left-to-right isolate and U+2069 closes it; the two belong together, or the
    // isolate would run on to the end of the paragraph. Without them a right-to-left line could
    // put the minus sign on the wrong side of the number.
    return QString::fromUtf8("\u2066") + qt(text) + QString::fromUtf8("\u2069");
}

// The label has no parent yet; the layout it is added to gives it one. Styles go through
// setTonedStyleSheet because they may hold names in braces, such as {warning}, which a plain Qt
// style sheet does not understand.
QLabel* btLabel(const QString& text, const QString& style = {}) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    if (!style.isEmpty()) setTonedStyleSheet(label, style);
    return label;
}

QLabel* btCaption(const QString& text) {
    return btLabel(text, secondaryText("font-size: 11px;"));
}

// The row's text, then the control at the trailing edge.
QWidget* btControlRow(const QString& text, QWidget* control, int minimumHeight = 44) {
    auto* row = new QWidget;
    row->setMinimumHeight(minimumHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* label = btLabel(text);
    // A menu's name is its current choice, so the row's text is read as its label; any other
    // control carries the same text as its name, and a screen reader reads it once.
    if (auto* menu = qobject_cast<QComboBox*>(control))
        label->setBuddy(menu);
    else
        hideFromAccessibility(label);
    // The stretch of 1 gives all spare width to the text, which keeps the control at the trailing
    // edge, and in a right-to-left layout that edge is the left one.
    layout->addWidget(label, 1);
    layout->addWidget(control);
    return row;
}

// A plain frame line is drawn in the foreground colour, so the style's color sets the line itself.
// Each separator needs a call of its own, since a widget can stand in only one place.
QFrame* btLine() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setTonedStyleSheet(line, "color: palette(mid);");
    return line;
}

// Each item carries its seconds as data beside the visible text, so the choice is read from the
// data and never parsed from the text. Items and the current value are both stored as qlonglong,
// so that findData compares like with like.
QComboBox* btTimeoutMenu(const char* name, const QString& accessibleName,
                         const std::vector<std::pair<std::int64_t, std::string>>& options,
                         std::int64_t current, std::function<void(std::int64_t)> chosen) {
    auto* menu = new QComboBox;
    menu->setObjectName(name);
    menu->setAccessibleName(accessibleName);
    menu->setMinimumWidth(82);
    for (const auto& [seconds, text] : options)
        menu->addItem(qt(text), QVariant::fromValue<qlonglong>(seconds));
    // A stored time that is not among the choices matches none, and stays until one is picked.
    menu->setCurrentIndex(menu->findData(QVariant::fromValue<qlonglong>(current)));
    // activated fires only when the user picks an item, so setting the index from code sends
    // nothing. The callback is moved into the lambda because it must outlive this function, and
    // the connection goes with the menu.
    QObject::connect(menu, &QComboBox::activated, menu, [menu, chosen = std::move(chosen)](int index) {
        chosen(menu->itemData(index).toLongLong());
    });
    return menu;
}

// A card with a label column (symbol and title) and a column of rows with a line between them;
// in a narrow window the label stands above the rows.
QWidget* btBehaviourCard(const QString& title, const char* icon, QStyle::StandardPixmap fallback,
                         const std::vector<QWidget*>& rows) {
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 6, 0, 6);
    auto* layout = new QtFittingRow(0, 0, 400);
    bodyLayout->addWidget(layout);
    auto* label = new QWidget;
    auto* labelLayout = new QVBoxLayout(label);
    labelLayout->setContentsMargins(16, 8, 16, 8);
    labelLayout->setSpacing(8);
    auto* symbol = new QLabel;
    // The standard pixmap of the current style steps in when the icon theme has no icon of this
    // name, as on platforms without icon themes.
    symbol->setPixmap(QIcon::fromTheme(icon, QApplication::style()->standardIcon(fallback)).pixmap(20, 20));
    hideFromAccessibility(symbol);
    labelLayout->addWidget(symbol);
    auto* heading = btLabel(title, "font-weight: 600;");
    markAsAccessibleHeading(heading);
    labelLayout->addWidget(heading);
    labelLayout->addStretch(1);
    layout->addColumn(label, 114);
    auto* edge = new QFrame;
    edge->setFrameShape(QFrame::VLine);
    setTonedStyleSheet(edge, "color: palette(mid);");
    hideFromAccessibility(edge);
    layout->addBetween(edge);
    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(22, 0, 22, 0);
    columnLayout->setSpacing(0);
    // Rows are added just as they come, and the card draws no separators itself: a caller puts a
    // btLine between two rows and none after the last.
    for (auto* row : rows) columnLayout->addWidget(row);
    layout->add(column, 1);
    return new SettingsSection(std::nullopt, QColor(), {body});
}

}  // namespace

// shown_ starts as the snapshot the page is built from, which gives apply something to compare
// with. The sections depend on different flags: with available and featureActive true but enabled
// false, the page has its header and the device section, but none of the three cards.
QtBluetoothPage::QtBluetoothPage(const PreferencesWindowSnapshot& snapshot, Send send)
    : send_(std::move(send)), shown_(snapshot) {
    setObjectName("bluetoothPage");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The page's frame is no stop for Tab; its controls are.
    setFocusPolicy(Qt::NoFocus);
    // With no horizontal bar, the content has to fit the width it gets, hence the wrapping labels
    // and fitting rows. The vertical bar is always there, so the width does not jump when the
    // content grows past the window's height.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const auto& page = snapshot.bluetooth;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 26, 22, 24);
    column->setSpacing(18);
    column->addWidget(buildHeader(snapshot));
    // The hint does not depend on available, so it can stand under the title even when the rest of
    // the page is left out.
    if (!page.accessHint.empty()) {
        auto* hint = btLabel(qt(page.accessHint), "color: {warning};");
        hint->setObjectName("bluetoothAccessHint");
        hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(hint);
    }
    if (page.available && page.featureActive) column->addWidget(buildDeviceSection(snapshot));
    if (page.available && page.enabled) {
        column->addWidget(buildApproachingCard(snapshot));
        column->addWidget(buildLeavingCard(snapshot));
        column->addWidget(buildAdvancedCard(snapshot));
    }
    // The content widget is stretched to at least the height of the view; this takes up the
    // surplus and keeps the sections at the top.
    column->addStretch(1);
    // The scroll area takes ownership of the content here. The layout is set and filled first, as
    // QScrollArea expects of a widget it is given.
    setWidget(content);
    showPicker(snapshot);
}

// Switches fill in value, while menus and sliders pass false and put their seconds or dBm in
// number; a button needs the control alone. With an empty send_ the controls do nothing.
void QtBluetoothPage::sendControl(ProximityControl control, bool value, std::int64_t number) {
    if (send_)
        send_(PreferencesIntent{.kind = PreferencesIntent::Kind::proximity,
                                .value = value,
                                .control = control,
                                .number = number});
}

QWidget* QtBluetoothPage::buildHeader(const PreferencesWindowSnapshot& snapshot) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    // The title and the switch side by side, or the switch under the title in a narrow window.
    auto* header = new QtFittingRow(16, 10);
    header->setMinimumHeight(28);
    auto* title = new QtHeadingLabel(t("prefs.tabs.bluetooth"));
    setTonedStyleSheet(title, "font-size: 24px; font-weight: bold;");
    header->add(title);
    header->addStretch();
    // Without Bluetooth the header is the title alone, for there is nothing to switch on.
    if (!snapshot.bluetooth.available) return header;
    auto* enable =
        settingsSwitch("bluetoothEnabledSwitch", t("bluetooth.wake.title"), snapshot.bluetooth.enabled,
                       [this](bool on) { sendControl(Control::bluetoothEnabled, on); });
    enable->setText(t("bluetooth.wake.title"));
    enable->setToolTip(t("bluetooth.wake.description"));
    enable->setAccessibleDescription(t("bluetooth.wake.description"));
    header->add(enable);
    return header;
}

// Makes the labels behind status_ and waves_, which showStatus later changes without rebuilding
// the section. The other parts, such as the device name and the button title, are fixed once
// built.
QWidget* QtBluetoothPage::buildDeviceSection(const PreferencesWindowSnapshot& snapshot) {
    const auto& page = snapshot.bluetooth;
    auto* row = new QWidget;
    row->setMinimumHeight(72);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(18, 10, 18, 10);
    // The link graphic, the phone's name and state, and the button in one line where they fit,
    // else one above the other.
    auto* layout = new QtFittingRow(20, 10);
    rowLayout->addWidget(layout);

    // The phone, the waves and the computer, always left to right.
    auto* graphic = new QWidget;
    graphic->setFixedWidth(116);
    // A direction set on the widget itself is not inherited from the page, so the order phone,
    // waves, computer also holds in a right-to-left interface.
    graphic->setLayoutDirection(Qt::LeftToRight);
    graphic->setProperty("leftToRight", true);
    hideFromAccessibility(graphic);
    auto* graphicLayout = new QHBoxLayout(graphic);
    graphicLayout->setContentsMargins(0, 0, 0, 0);
    graphicLayout->setSpacing(12);
    auto* phone = new QLabel;
    phone->setObjectName("linkPhone");
    // The mark is drawn in the palette's text colour and at the screen's pixel ratio, so it
    // matches the text beside it and stays sharp on a dense display.
    phone->setPixmap(
        statusMarkPixmap(StatusMark::phone, palette().color(QPalette::WindowText), 27, devicePixelRatioF()));
    waves_ = new QLabel(")))");
    waves_->setObjectName("signalWaves");
    auto* computer = new QLabel;
    computer->setPixmap(
        QIcon::fromTheme("computer", style()->standardIcon(QStyle::SP_ComputerIcon)).pixmap(31, 31));
    graphicLayout->addWidget(phone);
    graphicLayout->addWidget(waves_);
    graphicLayout->addWidget(computer);
    layout->add(graphic);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(42);
    setTonedStyleSheet(divider, "color: palette(mid);");
    hideFromAccessibility(divider);
    layout->addBetween(divider);

    auto* textsBox = new QWidget;
    auto* texts = new QVBoxLayout(textsBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    auto* name = new QLabel;
    name->setObjectName("bluetoothDeviceName");
    setTonedStyleSheet(name, "font-size: 15px; font-weight: 600;");
    // Short enough for the narrowest window; the whole name is in the tooltip.
    name->setText(name->fontMetrics().elidedText(qt(page.deviceName), Qt::ElideMiddle, 200));
    name->setToolTip(qt(page.deviceName));
    texts->addWidget(name);
    status_ = btLabel({}, secondaryText());
    status_->setObjectName("bluetoothStatus");
    texts->addWidget(status_);
    layout->add(textsBox, 1);
    // Must come after status_ and waves_ are both set: showStatus skips a null label, and status_
    // was made empty.
    showStatus(page);

    auto* choose = settingsButton("chooseDeviceButton", qt(page.deviceButtonTitle));
    QObject::connect(choose, &QPushButton::clicked, this,
                     [this] { sendControl(Control::chooseBluetoothDevice); });
    layout->add(choose);

    // The section takes its parts in this order, so the divider and the note about choosing the
    // device again follow the device row when they are needed.
    std::vector<QWidget*> content{row};
    if (page.requiresDeviceReselection) {
        content.push_back(new SettingsSectionDivider);
        auto* note = btCaption(qt(snapshot.text("bluetooth.device.reselectAfterUpdate")));
        note->setObjectName("reselectNote");
        note->setContentsMargins(18, 10, 18, 10);
        content.push_back(note);
    }
    return new SettingsSection(std::nullopt, QColor(), content);
}

// Serves both the first build and later updates from apply. The pointers are tested because a page
// without the device section has neither label.
void QtBluetoothPage::showStatus(const PreferencesBluetoothPage& page) {
    if (status_) {
        QString line = qt(page.status);
        // The separator comes only with a reading: status "Connected" and reading "-67 dBm" give
        // "Connected · -67 dBm", while an empty reading leaves "Connected" with no dangling dot.
        if (!page.reading.empty()) line += QString::fromUtf8(" \u00B7 ") + btLeftToRight(page.reading);
        status_->setText(line);
        status_->setAccessibleName(line);
    }
    if (waves_)
        setTonedStyleSheet(waves_, page.signalLive ? "color: {accent}; font-weight: 600;" : secondaryText());
}

QWidget* QtBluetoothPage::buildApproachingCard(const PreferencesWindowSnapshot& snapshot) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto& page = snapshot.bluetooth;
    auto* wake =
        settingsSwitch("wakeDisplaySwitch", t("bluetooth.behavior.wakeDisplay"), page.wakeOnProximity,
                       [this](bool on) { sendControl(Control::wakeOnProximity, on); });
    auto* unlock = settingsSwitch("autoUnlockSwitch", t("bluetooth.behavior.autoUnlock"), page.autoUnlock,
                                  [this](bool on) { sendControl(Control::autoUnlock, on); });
    // The switch stays visible and keeps showing the stored choice when it cannot be used; only
    // the user's access to it goes.
    unlock->setEnabled(page.autoUnlockEnabled);
    std::vector<QWidget*> rows{btControlRow(t("bluetooth.behavior.wakeDisplay"), wake), btLine(),
                               btControlRow(t("bluetooth.behavior.autoUnlock"), unlock)};
    // The separator is added together with the password row, so the card never ends in a line: it
    // has three entries without the row and five with it.
    if (page.showsPasswordRow) {
        rows.push_back(btLine());
        rows.push_back(buildPasswordRow(snapshot));
    }
    return btBehaviourCard(t("bluetooth.behavior.approaching"), "go-next", QStyle::SP_ArrowForward, rows);
}

// Reads only whether a password exists and the last error text, never a password. The buttons
// merely ask for the action through an intent; no secret is typed on this page.
QWidget* QtBluetoothPage::buildPasswordRow(const PreferencesWindowSnapshot& snapshot) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto& page = snapshot.bluetooth;
    auto* row = new QWidget;
    row->setObjectName("passwordRow");
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(6);
    auto* status =
        new QLabel(t("bluetooth.password.title") + QString::fromUtf8(" \u00B7 ") +
                   (page.hasPassword ? t("bluetooth.password.configured") : t("bluetooth.password.notSet")));
    status->setObjectName("passwordStatus");
    status->setWordWrap(true);
    setTonedStyleSheet(status, page.hasPassword ? "color: {success};" : "color: {warning};");
    auto* buttonBox = new QWidget;
    auto* buttons = new QHBoxLayout(buttonBox);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    const auto ellipsis = QString::fromUtf8("\u2026");
    // Setting and changing send the same control, setUnlockPassword, and differ only in object
    // name and wording. Deleting has its own control and is offered only when there is a password
    // to delete.
    if (!page.hasPassword) {
        auto* set = settingsButton("setPasswordButton", t("bluetooth.password.set.button") + ellipsis);
        set->setDefault(true);
        QObject::connect(set, &QPushButton::clicked, this,
                         [this] { sendControl(Control::setUnlockPassword); });
        buttons->addWidget(set);
    } else {
        auto* change = settingsButton("changePasswordButton", t("bluetooth.password.change") + ellipsis);
        QObject::connect(change, &QPushButton::clicked, this,
                         [this] { sendControl(Control::setUnlockPassword); });
        auto* remove = settingsButton("deletePasswordButton", t("bluetooth.password.delete") + ellipsis);
        setTonedStyleSheet(remove, "color: {danger};");
        QObject::connect(remove, &QPushButton::clicked, this,
                         [this] { sendControl(Control::deleteUnlockPassword); });
        buttons->addWidget(change);
        buttons->addWidget(remove);
    }
    // One line where the buttons fit beside the status, else the buttons under it.
    auto* line = new QtFittingRow(12, 6);
    line->add(status, 1);
    line->add(buttonBox);
    layout->addWidget(line);
    if (!page.passwordError.empty()) {
        auto* error = btCaption(qt(page.passwordError));
        error->setObjectName("passwordError");
        // A widget holds a single style sheet, so the size given by btCaption is stated again
        // beside the new colour.
        setTonedStyleSheet(error, "color: {danger}; font-size: 11px;");
        layout->addWidget(error);
    }
    return row;
}

QWidget* QtBluetoothPage::buildLeavingCard(const PreferencesWindowSnapshot& snapshot) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto& page = snapshot.bluetooth;
    auto* lock = settingsSwitch("lockScreenSwitch", t("bluetooth.behavior.lockScreen"), page.lockOnAway,
                                [this](bool on) { sendControl(Control::lockOnAway, on); });
    auto* pause =
        settingsSwitch("pauseMediaSwitch", t("bluetooth.behavior.pauseMediaOnLock"), page.pauseMediaOnLock,
                       [this](bool on) { sendControl(Control::pauseMediaOnLock, on); });
    pause->setToolTip(t("bluetooth.behavior.pauseMediaOnLock.hint"));
    pause->setAccessibleDescription(t("bluetooth.behavior.pauseMediaOnLock.hint"));
    // Picking an item whose data is 60 sends the control proximityTimeout with value false and
    // number 60. A stored time missing from the options leaves the menu blank and sends nothing.
    auto* timeout = btTimeoutMenu("proximityTimeoutMenu", t("bluetooth.timeout.proximity"),
                                  page.proximityOptions, page.proximityTimeout, [this](std::int64_t seconds) {
                                      sendControl(Control::proximityTimeout, false, seconds);
                                  });
    return btBehaviourCard(t("bluetooth.behavior.leaving"), "go-previous", QStyle::SP_ArrowBack,
                           {btControlRow(t("bluetooth.behavior.lockScreen"), lock), btLine(),
                            btControlRow(t("bluetooth.behavior.pauseMediaOnLock"), pause), btLine(),
                            btControlRow(t("bluetooth.timeout.proximity"), timeout)});
}

// Whether the card is open comes from the snapshot, not from the button. Closed, it is the toggle
// row alone, and the sliders, switch and menu inside do not exist.
QWidget* QtBluetoothPage::buildAdvancedCard(const PreferencesWindowSnapshot& snapshot) {
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto& page = snapshot.bluetooth;
    std::vector<QWidget*> content;
    auto* advancedToggle = new QtDisclosureButton(page.advancedExpanded);
    advancedToggle->setObjectName("advancedToggle");
    advancedToggle->setFlat(true);
    advancedToggle->setMinimumHeight(60);
    advancedToggle->setAccessibleName(t("bluetooth.advanced.title"));
    advancedToggle->setAccessibleDescription(
        t(page.advancedExpanded ? "bluetooth.advanced.expanded" : "bluetooth.advanced.collapsed"));
    auto* toggleLayout = new QHBoxLayout(advancedToggle);
    toggleLayout->setContentsMargins(22, 10, 22, 10);
    toggleLayout->setSpacing(12);
    auto* toggleTexts = new QVBoxLayout;
    toggleTexts->setSpacing(4);
    auto* title = new QLabel(t("bluetooth.advanced.title"));
    setTonedStyleSheet(title, "font-weight: 600;");
    // Mouse events over the texts and the chevron pass to the button beneath, so the whole row
    // hovers and clicks as one.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* summary = btCaption(t("bluetooth.advanced.summary"));
    summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggleTexts->addWidget(title);
    toggleTexts->addWidget(summary);
    toggleLayout->addLayout(toggleTexts, 1);
    auto* chevron = new QLabel(QString::fromUtf8(page.advancedExpanded ? "\u2304" : "\u203A"));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggleLayout->addWidget(chevron);
    // A QPushButton sizes itself by its own text and icon, not by a layout placed inside it, so
    // the layout's height is handed over as the minimum. Without it, two lines of text could be
    // cut off.
    advancedToggle->setMinimumHeight(toggleLayout->sizeHint().height());
    const bool expanded = page.advancedExpanded;
    // The click asks for the opposite of the state the card was built with and opens nothing
    // itself. A snapshot with the new state differs in a field apply does not blank, so apply
    // returns false for it. The state is captured by value because the snapshot may be gone by the
    // time of the click.
    QObject::connect(advancedToggle, &QPushButton::clicked, this,
                     [this, expanded] { sendControl(Control::bluetoothAdvanced, !expanded); });
    content.push_back(advancedToggle);
    if (!expanded) return new SettingsSection(std::nullopt, QColor(), content);

    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(22, 0, 22, 6);
    rows->setSpacing(0);
    // Builds one slider block for either threshold. The outer captures are references, which is
    // fine as it runs only inside this function; the slider's own callback lives on, so it copies
    // control.
    const auto threshold = [&](const char* name, const char* key, const char* hintKey, std::int64_t value,
                               Control control) {
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 12, 0, 12);
        layout->setSpacing(6);
        auto* line = new QHBoxLayout;
        auto* label = btLabel(t(key));
        // The slider carries the same text as its accessible name, so a screen reader would
        // otherwise meet the title twice.
        hideFromAccessibility(label);
        auto* shown = new QLabel(QtThresholdSlider::valueText(static_cast<int>(value)));
        // The name is derived from the slider's: "unlockThresholdSlider" has its number in
        // "unlockThresholdSliderValue", which keeps the two blocks apart.
        shown->setObjectName(QString(name) + "Value");
        setTonedStyleSheet(shown, secondaryText("font-size: 11px;"));
        hideFromAccessibility(shown);
        line->addWidget(label, 1);
        line->addWidget(shown);
        layout->addLayout(line);
        // One position per 5 dBm from -100 to -30: the slider can reach nothing else.
        auto* slider = new QtThresholdSlider(btThresholdLowest, btThresholdHighest, btThresholdStep,
                                             static_cast<int>(value),
                                             [this, control](int dBm) { sendControl(control, false, dBm); });
        slider->setObjectName(name);
        slider->setAccessibleName(t(key));
        slider->setAccessibleDescription(t(hintKey));
        slider->setToolTip(t(hintKey));
        layout->addWidget(slider);
        layout->addWidget(btCaption(t(hintKey)));
        return box;
    };
    rows->addWidget(threshold("unlockThresholdSlider", "bluetooth.threshold.unlock",
                              "bluetooth.threshold.unlock.hint", page.unlockRSSI, Control::unlockThreshold));
    rows->addWidget(btLine());
    rows->addWidget(threshold("lockThresholdSlider", "bluetooth.threshold.lock",
                              "bluetooth.threshold.lock.hint", page.lockRSSI, Control::lockThreshold));
    rows->addWidget(btLine());
    auto* passive = settingsSwitch("passiveModeSwitch", t("bluetooth.behavior.passiveMode"), page.passiveMode,
                                   [this](bool on) { sendControl(Control::passiveMode, on); });
    passive->setToolTip(t("bluetooth.behavior.passiveMode.hint"));
    passive->setAccessibleDescription(t("bluetooth.behavior.passiveMode.hint"));
    rows->addWidget(btControlRow(t("bluetooth.behavior.passiveMode"), passive));
    // The hint is also the switch's tooltip and accessible description; as a caption it can be
    // read without hovering.
    auto* caption = btCaption(t("bluetooth.behavior.passiveMode.hint"));
    caption->setContentsMargins(0, 0, 0, 10);
    rows->addWidget(caption);
    rows->addWidget(btLine());
    rows->addWidget(btControlRow(
        t("bluetooth.timeout.signalLost"),
        btTimeoutMenu("signalLostTimeoutMenu", t("bluetooth.timeout.signalLost"), page.signalLostOptions,
                      page.signalLostTimeout, [this](std::int64_t seconds) {
                          sendControl(Control::signalLostTimeout, false, seconds);
                      })));
    content.push_back(body);
    return new SettingsSection(std::nullopt, QColor(), content);
}

// The base class goes first, so the view and its content have their new size when the picker is
// placed over them.
void QtBluetoothPage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placePicker();
}

// Returns true when the page now shows the snapshot, and false when it cannot without being built
// anew. On false nothing has been touched, neither the widgets nor shown_.
bool QtBluetoothPage::apply(const PreferencesWindowSnapshot& snapshot) {
    // Everything but the status line and the picker must be as built.
    auto steady = snapshot.bluetooth;
    auto built = shown_.bluetooth;
    // These nine fields get the same value on both sides so that they cannot count as a
    // difference; which value does not matter. A reading going from "-67 dBm" to "-70 dBm" is
    // blanked in both copies and passes, while a flipped autoUnlock remains and gives false. A
    // field added here must also be brought up to date by showStatus or showPicker, or its changes
    // would go unseen.
    for (auto* page : {&steady, &built}) {
        page->status.clear();
        page->reading.clear();
        page->signalLive = false;
        page->pickerPresented = false;
        page->scanAvailable = true;
        page->scanning = false;
        page->scanStatus.clear();
        page->scanCount.clear();
        page->devices.clear();
    }
    // Texts and direction lie outside the Bluetooth part but shape every label and row, so they
    // are compared too. Changes in other parts of the snapshot do not matter to this page.
    if (steady != built || snapshot.texts != shown_.texts || snapshot.rightToLeft != shown_.rightToLeft)
        return false;
    showStatus(snapshot.bluetooth);
    const auto& before = shown_.bluetooth;
    const auto& after = snapshot.bluetooth;
    // The picker is shown anew only when one of its own six fields changed, so a stream of new
    // readings does not disturb a list the user is choosing from.
    if (before.pickerPresented != after.pickerPresented || before.scanAvailable != after.scanAvailable ||
        before.scanning != after.scanning || before.scanStatus != after.scanStatus ||
        before.scanCount != after.scanCount || before.devices != after.devices)
        showPicker(snapshot);
    // Has to come last: before refers into shown_, and an earlier assignment would make the
    // comparison above see the new snapshot on both sides.
    shown_ = snapshot;
    return true;
}

}  // namespace orvanta
