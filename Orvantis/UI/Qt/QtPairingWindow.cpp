#include "Orvantis/UI/Qt/QtPairingWindow.hpp"

#include "Glimmory/MessageBoxFitting.hpp"
#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtElidedLabel.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtStatusMark.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"
#include "Orvantis/UI/Qt/QtWindowFitting.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace orvanta {

namespace {

using CodeCard = PairingWindowSnapshot::CodeCard;

template <typename F>
void call(const F& intent) {
    if (intent) intent();
}

QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

// The status line's mark and its colour, by icon state; the line's words stay in the text colour.
QColor pairingConnectedColour(const QPalette& palette) {
    return toneColour(TextTone::success, palette);
}

std::pair<StatusMark, QColor> statusLook(PairingStatusIconState state, const QPalette& palette) {
    switch (state) {
        case PairingStatusIconState::idle:
            return {StatusMark::idle, palette.color(QPalette::PlaceholderText)};
        case PairingStatusIconState::connecting:
            return {StatusMark::connecting, toneColour(TextTone::warning, palette)};
        case PairingStatusIconState::connected:
            return {StatusMark::connected, pairingConnectedColour(palette)};
        case PairingStatusIconState::pairedOnly:
            return {StatusMark::ok, toneColour(TextTone::accent, palette)};
    }
    return {StatusMark::idle, palette.color(QPalette::PlaceholderText)};
}

QWidget* centredPage(QWidget* parent, std::initializer_list<QWidget*> children) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch();
    for (auto* child : children) layout->addWidget(child, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

}  // namespace

QtPairingWindow::QtPairingWindow()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      codeCard_(new QStackedWidget(this)),
      progressText_(wrappingLabel(this)),
      code_(new QLabel(this)),
      failureText_(wrappingLabel(this)),
      retry_(new QPushButton(this)),
      placeholderText_(wrappingLabel(this)),
      title_(wrappingLabel(this)),
      subtitle_(wrappingLabel(this)),
      statusIcon_(new QLabel(this)),
      status_(wrappingLabel(this)),
      notice_(wrappingLabel(this)),
      devicesHeader_(new QtElidedLabel({}, this)),
      devicesCount_(new QLabel(this)),
      devicesEmpty_(wrappingLabel(this)),
      devicesList_(new QScrollArea(this)),
      rows_(nullptr),
      regenerate_(new QPushButton(this)),
      done_(new QPushButton(this)),
      minimumNote_(wrappingLabel(this)) {
    setObjectName("pairingWindow");
    markAsAccessibleWindow(this);

    // The code card: progress, the code, the failure panel or the placeholder.
    codeCard_->setFixedSize(304, 304);
    codeCard_->setObjectName("codeCard");
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    progressText_->setAlignment(Qt::AlignCenter);
    codeCard_->addWidget(centredPage(codeCard_, {busy, progressText_}));
    code_->setObjectName("pairingCode");
    code_->setFixedSize(codeEdge + 24, codeEdge + 24);
    code_->setAlignment(Qt::AlignCenter);
    // The code keeps a white quiet zone in dark themes too, or phones cannot read it; it reads the
    // same whatever the writing direction.
    setTonedStyleSheet(code_, "background: white; border-radius: 10px;");
    code_->setLayoutDirection(Qt::LeftToRight);
    codeCard_->addWidget(centredPage(codeCard_, {code_}));
    codeCard_->addWidget(failurePage());
    placeholderText_->setAlignment(Qt::AlignCenter);
    codeCard_->addWidget(centredPage(codeCard_, {placeholderText_}));

    // The right column.
    auto* right = new QVBoxLayout();
    right->setSpacing(18);
    auto* heading = new QVBoxLayout();
    heading->setSpacing(7);
    QFont titleFont = title_->font();
    titleFont.setPointSize(20);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    heading->addWidget(title_);
    heading->addWidget(subtitle_);
    right->addLayout(heading);

    auto* statusCard = new QFrame(this);
    statusCard->setObjectName("statusCard");
    auto* statusRow = new QHBoxLayout(statusCard);
    statusRow->setContentsMargins(12, 8, 12, 8);
    statusRow->setSpacing(9);
    hideFromAccessibility(statusIcon_);
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(status_, 1);
    right->addWidget(statusCard);
    notice_->setMinimumHeight(28);
    notice_->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    right->addWidget(notice_);

    auto* devicesCard = new QFrame(this);
    devicesCard->setObjectName("devicesCard");
    devicesCard->setFrameShape(QFrame::StyledPanel);
    auto* devices = new QVBoxLayout(devicesCard);
    devices->setContentsMargins(0, 0, 0, 0);
    devices->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(12, 9, 12, 9);
    // A long heading is shortened rather than widening the window past its screen.
    header->addWidget(devicesHeader_, 1);
    header->addWidget(devicesCount_);
    devices->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    devices->addWidget(divider);
    devicesEmpty_->setMinimumHeight(42);
    devicesEmpty_->setContentsMargins(12, 0, 12, 0);
    devices->addWidget(devicesEmpty_);
    devicesList_->setObjectName("devicesList");
    // The list is no Tab stop of its own: its remove buttons are.
    devicesList_->setFocusPolicy(Qt::NoFocus);
    devicesList_->setWidgetResizable(true);
    devicesList_->setFrameShape(QFrame::NoFrame);
    devicesList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    devices->addWidget(devicesList_);
    right->addWidget(devicesCard);

    right->addStretch();
    regenerate_->setObjectName("regenerate");
    regenerate_->setDefault(true);
    right->addWidget(regenerate_);
    done_->setObjectName("pairingDone");
    done_->hide();
    right->addWidget(done_);
    right->addWidget(minimumNote_);

    // The content scrolls inside the window, so the window fits any screen it opens on, also at
    // a large scale factor, and the user may resize it.
    auto* page = new QWidget;
    page->setObjectName("pairingContent");
    auto* body = new QHBoxLayout(page);
    body->setContentsMargins(28, 18, 28, 26);
    body->setSpacing(28);
    body->addWidget(codeCard_, 0, Qt::AlignTop);
    body->addLayout(right, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("pairingScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(regenerate_, &QPushButton::clicked, this, [this] { call(intents_.regenerate); });
    connect(retry_, &QPushButton::clicked, this, [this] { call(intents_.retry); });
    connect(done_, &QPushButton::clicked, this, [this] { close(); });
    setMinimumSize(320, 240);
    resize(wantedWidth, wantedHeight);
    keepWindowOnScreen(this, [] { return QSize(wantedWidth, wantedHeight); });
}

// The failure panel scrolls rather than clipping: a message in a long language, or in large type,
// may need more height than the card has. The message takes the panel's whole width, so its
// wrapped height is known to the layout.
QWidget* QtPairingWindow::failurePage() {
    auto* scroll = new QScrollArea(codeCard_);
    scroll->setObjectName("failurePanel");
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);
    layout->addStretch();
    auto* warning = new QLabel(content);
    warning->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(34, 34));
    layout->addWidget(warning, 0, Qt::AlignHCenter);
    failureText_->setParent(content);
    failureText_->setAlignment(Qt::AlignCenter);
    failureText_->setObjectName("failureText");
    failureText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(failureText_);
    retry_->setParent(content);
    retry_->setObjectName("retry");
    layout->addWidget(retry_, 0, Qt::AlignHCenter);
    layout->addStretch();
    scroll->setWidget(content);
    return scroll;
}

void QtPairingWindow::placeOnPointerScreen() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    // The window takes the size it wants, made smaller where the screen is smaller, with its
    // title bar and close button on the screen once the window manager has framed it.
    fitWindowToScreen(this, screen);
}

void QtPairingWindow::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, as it closes every dialog-like window of the desktop.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

QtPairingWindow::~QtPairingWindow() {
    delete confirmation_.data();
}

bool QtPairingWindow::isOnScreen() const {
    const auto* window = windowHandle();
    return window && window->isExposed();
}

void QtPairingWindow::render(const PairingWindowSnapshot& s) {
    if (drawn_ == s) return;
    setWindowTitle(qt(s.windowTitle));
    title_->setText(qt(s.title));
    subtitle_->setText(qt(s.subtitle));
    const auto [mark, colour] = statusLook(s.status.iconState, palette());
    showStatusMark(*statusIcon_, mark, colour);
    status_->setText(qt(s.status.title));
    notice_->setText(qt(s.notice));
    setTonedStyleSheet(notice_, s.noticeIsWarning ? QStringLiteral("color: {warning};") : secondaryText());

    switch (s.codeCard) {
        case CodeCard::progress:
            progressText_->setText(qt(s.codeCardText));
            codeCard_->setCurrentIndex(0);
            break;
        case CodeCard::code: {
            QPixmap image;
            if (s.qrCodePNG &&
                image.loadFromData(s.qrCodePNG->data(), static_cast<unsigned>(s.qrCodePNG->size()), "PNG")) {
                // Scaled without smoothing so the modules stay sharp.
                code_->setPixmap(
                    image.scaled(codeEdge, codeEdge, Qt::KeepAspectRatio, Qt::FastTransformation));
            } else {
                code_->clear();
            }
            // An image has no text of its own: screen readers read it as what it is for.
            code_->setAccessibleName(qt(s.title));
            code_->setAccessibleDescription(qt(s.subtitle));
            codeCard_->setCurrentIndex(1);
            break;
        }
        case CodeCard::failure:
            failureText_->setText(qt(s.codeCardText));
            retry_->setText(qt(s.retryTitle));
            codeCard_->setCurrentIndex(2);
            // A message set while its page was hidden does not tell the panel its new height;
            // ask the panel to lay out again, or a long message is cut at the card's edge.
            if (auto* panel = codeCard_->widget(2)) {
                QEvent relayout(QEvent::LayoutRequest);
                QCoreApplication::sendEvent(panel, &relayout);
            }
            break;
        case CodeCard::placeholder:
            placeholderText_->setText(qt(s.codeCardText));
            codeCard_->setCurrentIndex(3);
            break;
    }
    regenerate_->setText(qt(s.regenerateTitle));
    if (!s.regenerateEnabled && regenerate_->isEnabled() && focusWidget() == regenerate_) {
        // Disabling the focused button would pass the focus on to the next control.
        regenerateWaitsForFocus_ = true;
        setFocus(Qt::OtherFocusReason);
    }
    regenerate_->setEnabled(s.regenerateEnabled);
    if (s.regenerateEnabled && regenerateWaitsForFocus_) {
        regenerateWaitsForFocus_ = false;
        if (!focusWidget() || focusWidget() == this) regenerate_->setFocus(Qt::OtherFocusReason);
    }
    // After a pairing, Done closes the window; it is the button Return presses then.
    done_->setText(qt(s.doneTitle));
    done_->setVisible(!s.doneTitle.empty());
    done_->setDefault(!s.doneTitle.empty());
    regenerate_->setDefault(s.doneTitle.empty());
    minimumNote_->setText(qt(s.minimumPhoneNote));
    renderDevices(s);
    renderConfirmation(s.pendingRemoval);
    drawn_ = s;
}

void QtPairingWindow::renderDevices(const PairingWindowSnapshot& s) {
    devicesHeader_->setFullText(qt(s.devicesHeader));
    devicesCount_->setText(qt(s.devicesCount));
    devicesEmpty_->setText(qt(s.devicesEmpty));
    devicesEmpty_->setVisible(s.devices.empty());
    devicesList_->setVisible(!s.devices.empty());
    devicesList_->setFixedHeight(s.listHeight);
    devicesList_->setVerticalScrollBarPolicy(s.showsScrollIndicator ? Qt::ScrollBarAsNeeded
                                                                    : Qt::ScrollBarAlwaysOff);
    if (drawn_ && drawn_->devices == s.devices) return;

    // Rows are rebuilt from the list on every change; they keep nothing.
    auto* content = new QWidget();
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    for (const auto& device : s.devices) {
        auto* row = new QWidget(content);
        row->setObjectName("deviceRow");
        row->setFixedHeight(PairingWindowSnapshot::rowHeight);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 7, 12, 7);
        line->setSpacing(9);
        line->addWidget(statusMarkLabel(StatusMark::phone,
                                        device.isConnected ? pairingConnectedColour(palette())
                                                           : palette().color(QPalette::PlaceholderText),
                                        18, row));
        auto* names = new QVBoxLayout();
        names->setSpacing(1);
        // A long name is shortened, so that the row's badge and remove button stay in the window.
        auto* name = new QtElidedLabel(qt(device.displayName), row);
        name->setObjectName("deviceName");
        names->addWidget(name);
        auto* time = new QtElidedLabel(qt(device.pairedTime), row);
        setTonedStyleSheet(time, secondaryText());
        names->addWidget(time);
        line->addLayout(names, 1);
        if (device.isConnected) {
            line->addWidget(
                statusMarkLabel(StatusMark::connected, pairingConnectedColour(palette()), 10, row));
            auto* badge = new QLabel(qt(device.connectedBadge), row);
            badge->setObjectName("connectedBadge");
            setTonedStyleSheet(badge, "color: {success};");
            line->addWidget(badge);
        }
        auto* remove = new QPushButton(row);
        remove->setObjectName("removeDevice");
        remove->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        remove->setFlat(true);
        remove->setFixedSize(20, 20);
        remove->setToolTip(qt(device.removeHelp));
        remove->setAccessibleName(qt(device.removeHelp));
        connect(remove, &QPushButton::clicked, this, [this, id = device.id] {
            if (intents_.requestRemoval) intents_.requestRemoval(id);
        });
        line->addWidget(remove);
        rows_->addWidget(row);
        if (device.dividerAfter) {
            auto* divider = new QFrame(content);
            divider->setObjectName("rowDivider");
            divider->setFrameShape(QFrame::HLine);
            divider->setContentsMargins(36, 0, 0, 0);
            rows_->addWidget(divider);
        }
    }
    rows_->addStretch();
    devicesList_->setWidget(content);
}

void QtPairingWindow::renderConfirmation(const std::optional<PairingRemovalConfirmation>& pending) {
    if (pending == shownConfirmation_) return;
    shownConfirmation_ = pending;
    if (confirmation_) {
        // Replaced or withdrawn by the main loop: this one no longer answers.
        confirmation_->disconnect(this);
        confirmation_->deleteLater();
        confirmation_ = nullptr;
    }
    if (!pending) return;
    auto* box = new QMessageBox(QMessageBox::Warning, qt(pending->title), qt(pending->title),
                                QMessageBox::NoButton, this);
    box->setInformativeText(qt(pending->message));
    auto* cancel = box->addButton(qt(pending->cancelTitle), QMessageBox::RejectRole);
    auto* remove = box->addButton(qt(pending->removeTitle), QMessageBox::DestructiveRole);
    remove->setObjectName("confirmRemoval");
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    glimmory::fitMessageBoxToText(*box);
    // However it is dismissed, the confirmation ends; only the destructive button removes.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (confirmation_ != box) return;
        const bool confirmed = box->clickedButton() == remove;
        call(confirmed ? intents_.confirmRemoval : intents_.cancelRemoval);
    });
    confirmation_ = box;
    box->open();
}

void QtPairingWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    call(intents_.closed);
}

}  // namespace orvanta
