// The device picker over the Bluetooth page: its scan button and status, the rows of nearby
// devices in the order the model gives, the remove action, and closing it by a click outside.
#include <algorithm>

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtBluetoothPage.hpp"
#include "Orvantis/UI/Qt/QtPopupPanel.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"
#include "Orvantis/UI/Qt/SettingsControls.hpp"

namespace orvanta {

namespace {

using PickerControl = ProximityControl;

// The width both fixes the panel's size and enters the x position in placePicker, so the two uses
// have to share this one value.
constexpr int pickerWidth = 360;
constexpr int pickerHeight = 390;

// A reading such as "-67 dBm" stays left to right inside text of either direction.
QString pickerLeftToRight(const std::string& text) {
    // U+2066 opens a left-to-right isolate and U+2069 ends it. Without the second mark, text added
    // after the reading would still belong to the isolate.
    return QString::fromUtf8("\u2066") + qt(text) + QString::fromUtf8("\u2069");
}

// The line is returned without a parent; the layout it is added to hands it to the panel, which
// then deletes it. The plain shadow makes the frame draw in its text colour, which the style sheet
// sets.
QFrame* pickerLine() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setTonedStyleSheet(line, "color: palette(mid);");
    return line;
}

// A device row of the picker: a click anywhere on a row that is not the chosen one chooses it.
class BluetoothPickerRow final : public QFrame {
public:
    // For the chosen row the callback stays empty, and mouseReleaseEvent tests for that. The
    // select button calls it untested, which holds because that button is built only for rows that
    // are not chosen.
    BluetoothPickerRow(const PreferencesBluetoothDeviceRow& row, const QString& selectTitle,
                       std::function<void()> choose)
        : choose_(row.selected ? std::function<void()>{} : std::move(choose)) {
        setObjectName(qt("deviceRow-" + row.id));
        setFixedHeight(58);
        setTonedStyleSheet(this, row.selected
                                     ? "QFrame { background: rgba(52, 199, 89, 26); border-radius: 6px; }"
                                     : "QFrame { border-radius: 6px; }");
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(10, 0, 10, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new QLabel;
        name->setObjectName("deviceName");
        // Shortened in the middle, so both the start and the end of a long name stay readable. The
        // 220 pixels fit the text column: 360 less 28 of panel margins, 20 of row margins and 68
        // for the trailing part leaves 244, before layout spacing and a scroll bar.
        name->setText(name->fontMetrics().elidedText(qt(row.name), Qt::ElideMiddle, 220));
        name->setToolTip(qt(row.name));
        setTonedStyleSheet(name, "font-weight: 500;");
        texts->addWidget(name);
        // Each level keeps its own hue, made readable on the theme's window.
        static constexpr const char* colours[] = {"{readable:#34c759}", "{readable:#34c759}",
                                                  "{readable:#d4a017}", "{readable:#ff9500}",
                                                  "{readable:#ff3b30}"};
        static constexpr const char* bars[] = {"\u2582\u2584\u2586\u2588", "\u2582\u2584\u2586",
                                               "\u2582\u2584", "\u2582", "\u2715"};
        // Both tables have five entries and run from strongest to weakest: 0 draws four bars, 3
        // draws one, 4 a cross. The clamp keeps the index inside them, so a level of 7 is drawn as
        // 4 and -1 as 0.
        const int level = std::clamp(row.signalLevel, 0, 4);
        auto* signal = new QLabel(QString::fromUtf8(bars[level]) + "  " + qt(row.signalText) + "  " +
                                  pickerLeftToRight(row.reading));
        signal->setObjectName("deviceSignal");
        setTonedStyleSheet(signal, QString("color: %1; font-size: 11px;").arg(colours[level]));
        texts->addWidget(signal);
        layout->addLayout(texts, 1);
        auto* trailing = new QWidget;
        // One width for the check mark and for the button, so the text column does not change size
        // when a row becomes the chosen one.
        trailing->setFixedWidth(68);
        auto* trailingLayout = new QHBoxLayout(trailing);
        trailingLayout->setContentsMargins(0, 0, 0, 0);
        trailingLayout->addStretch(1);
        if (row.selected) {
            auto* check = new QLabel(QString::fromUtf8("\u2714"));
            check->setObjectName("deviceChosen");
            setTonedStyleSheet(check, "color: {success}; font-size: 16px;");
            trailingLayout->addWidget(check);
        } else {
            auto* select = settingsButton("selectDevice", selectTitle);
            // All the select buttons show the same title; the device name added here tells a
            // screen reader's user which one has the focus.
            select->setAccessibleName(selectTitle + " " + qt(row.name));
            QObject::connect(select, &QPushButton::clicked, select, [this] { choose_(); });
            trailingLayout->addWidget(select);
        }
        layout->addWidget(trailing);
        setAccessibleName(qt(row.name));
    }

protected:
    // The release must fall inside the row, so pressing and then dragging off it chooses nothing.
    // The labels let mouse events through to the row, while the select button accepts its own left
    // clicks, so a click there does not choose twice.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && choose_)
            choose_();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> choose_;
};

// Everything around the open picker: a click there closes it.
class BluetoothPickerBackdrop final : public QWidget {
public:
    explicit BluetoothPickerBackdrop(std::function<void()> close) : close_(std::move(close)) {
        setObjectName("pickerBackdrop");
        hideFromAccessibility(this);
    }

protected:
    // The base class is not called, so the event stays accepted and the click goes no further than
    // closing.
    void mousePressEvent(QMouseEvent*) override { close_(); }

private:
    std::function<void()> close_;
};

}  // namespace

// Rebuilds the picker from scratch on each call, and the snapshot alone decides whether it stands.
// The order matters: note the focus, delete the old widgets, set the page enabled or inert, then
// either return the focus to the opener or build, place, show and focus the new panel.
void QtBluetoothPage::showPicker(const PreferencesWindowSnapshot& snapshot) {
    // Filled anew, the picker gives the keyboard back to the control that had it.
    const bool refilled = picker_ != nullptr;
    // Has to be read before the panel is deleted below. An empty name can mean no panel or no
    // focus in it, which is why `refilled` is kept separately.
    const auto focused = picker_ ? picker_->focusedName() : QString();
    // The members are null before the old widgets are destroyed, so nothing that runs during the
    // deletion finds a dangling pointer. Deleting at once also keeps old and new widgets of the
    // same object name from existing together.
    delete std::exchange(picker_, nullptr);
    delete std::exchange(backdrop_, nullptr);
    const auto& page = snapshot.bluetooth;
    const bool open = page.available && page.pickerPresented;
    // The page under an open picker is inert: neither Tab nor a click reaches its controls.
    if (auto* content = widget()) content->setEnabled(!open);
    if (!open) {
        // Closed by Escape, a click beside it or a choice: the keyboard goes back to the button
        // that opened it, not to nowhere (the next Tab would land on the page's frame).
        if (refilled) {
            // This works only because the content was enabled again above: a disabled widget does
            // not take the focus.
            if (auto* opener = findChild<QWidget*>("chooseDeviceButton"))
                opener->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    const auto t = [&](const char* key) { return qt(snapshot.text(key)); };
    const auto close = [this] { sendControl(PickerControl::closeBluetoothPicker); };
    // In the viewport, not on the scroll area itself, which shows screen readers only its
    // viewport and scroll bars.
    backdrop_ = new BluetoothPickerBackdrop(close);
    backdrop_->setParent(viewport());
    auto* frame = new QtPopupPanel(t("bluetooth.device.pickerTitle"), close, viewport());
    frame->setObjectName("devicePicker");
    frame->setFixedSize(pickerWidth, pickerHeight);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    picker_ = frame;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* title = new QLabel(t("bluetooth.device.pickerTitle"));
    setTonedStyleSheet(title, "font-weight: 600;");
    markAsAccessibleHeading(title);
    header->addWidget(title);
    header->addStretch(1);
    auto* scan = settingsButton("scanButton", QString::fromUtf8(page.scanning ? "\u25A0" : "\u21BB"));
    // The button shows only a symbol, so its meaning is given in words to both the tooltip and the
    // screen reader. A click sends the same toggle whether a scan is running or not.
    const auto scanTip = t(page.scanning ? "bluetooth.scan.stop" : "bluetooth.scan.start");
    scan->setToolTip(scanTip);
    scan->setAccessibleName(scanTip);
    scan->setFixedSize(26, 26);
    scan->setEnabled(page.scanAvailable);
    QObject::connect(scan, &QPushButton::clicked, this,
                     [this] { sendControl(PickerControl::toggleBluetoothScan); });
    header->addWidget(scan);
    layout->addLayout(header);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    if (page.scanning) {
        auto* spinner = new QProgressBar;
        spinner->setObjectName("scanSpinner");
        // An empty range of 0 to 0 makes the bar a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setFixedSize(16, 16);
        spinner->setTextVisible(false);
        hideFromAccessibility(spinner);
        statusRow->addWidget(spinner);
    }
    auto* status = new QLabel(qt(page.scanStatus));
    status->setObjectName("scanStatus");
    setTonedStyleSheet(status, secondaryText("font-size: 11px;"));
    statusRow->addWidget(status);
    statusRow->addStretch(1);
    if (!page.scanCount.empty()) {
        auto* count = new QLabel(qt(page.scanCount));
        count->setObjectName("scanCount");
        setTonedStyleSheet(count, secondaryText("font-size: 11px;"));
        statusRow->addWidget(count);
    }
    layout->addLayout(statusRow);
    layout->addWidget(pickerLine());

    if (page.devices.empty()) {
        auto* empty = new QLabel(t("bluetooth.scan.empty"));
        empty->setObjectName("scanEmpty");
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(72);
        setTonedStyleSheet(empty, secondaryText("font-size: 11px; background: rgba(127, 127, 127, 20); "
                                                "border-radius: 6px;"));
        layout->addWidget(empty);
        layout->addStretch(1);
    } else {
        auto* list = new QScrollArea;
        list->setObjectName("deviceList");
        // Lets the rows widget follow the list's width; otherwise it would keep its own size. Five
        // rows already need 5 × 58 + 4 × 8 = 322 pixels, more than the panel has left under its
        // header, so the list scrolls.
        list->setWidgetResizable(true);
        list->setFrameShape(QFrame::NoFrame);
        auto* rows = new QWidget;
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(8);
        for (const auto& device : page.devices) {
            // The id is copied into the callback, because the row outlives this loop and may
            // outlive the snapshot. The intent is built here since sendControl has no parameter
            // for a device.
            rowsLayout->addWidget(
                new BluetoothPickerRow(device, t("bluetooth.device.select"), [this, id = device.id] {
                    if (send_)
                        send_(PreferencesIntent{.kind = PreferencesIntent::Kind::proximity,
                                                .control = PickerControl::selectBluetoothDevice,
                                                .device = id});
                }));
        }
        // Takes up the spare height, so that a few rows stay together at the top.
        rowsLayout->addStretch(1);
        list->setWidget(rows);
        // The list takes the remaining height, as the stretch does when there are no devices, so
        // the remove button stands at the bottom in both cases.
        layout->addWidget(list, 1);
    }
    if (page.showsRemoveDevice) {
        layout->addWidget(pickerLine());
        auto* remove = settingsButton("removeDeviceButton", t("bluetooth.device.remove"));
        setTonedStyleSheet(remove, "color: {danger};");
        QObject::connect(remove, &QPushButton::clicked, this,
                         [this] { sendControl(PickerControl::removeBluetoothDevice); });
        layout->addWidget(remove);
    }
    placePicker();
    // Widgets added to a parent that is already showing stay hidden until shown. The panel is
    // raised last: under the backdrop, a click on its own controls would close it.
    backdrop_->show();
    backdrop_->raise();
    frame->show();
    frame->raise();
    // A newly opened picker always takes the focus. A refilled one takes it only if the old panel
    // had it, so a scan result does not pull the keyboard away from elsewhere.
    if (!refilled || !focused.isEmpty()) frame->takeFocus(focused);
}

// Coordinates are the viewport's, since both widgets are its children. Left to right, a viewport
// 800 wide gives x = 800 - 360 - 22 = 418; one 300 wide would give -82, so it is held at 0. Does
// nothing while the picker is closed.
void QtBluetoothPage::placePicker() {
    if (backdrop_) backdrop_->setGeometry(viewport()->rect());
    if (!picker_) return;
    // Under the header, on the trailing side, where the device button stands.
    const int x =
        layoutDirection() == Qt::RightToLeft ? 22 : std::max(0, viewport()->width() - pickerWidth - 22);
    picker_->move(x, 60);
}

}  // namespace orvanta
