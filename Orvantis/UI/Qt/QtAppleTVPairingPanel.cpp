/*
 * Builds a window-modal dialog that shows a pairing PIN with its instructions and countdown. The
 * constructor lays out empty labels, and render() fills in their texts, so it can be called again
 * as the page changes. Closing has two paths: reject(), for the user, runs the cancel callback
 * first, while dismiss() closes the dialog without it.
 */
#include "Orvantis/UI/Qt/QtAppleTVPairingPanel.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/QtAccessibleRoles.hpp"
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"
#include "Orvantis/UI/Qt/QtWindowFitting.hpp"

namespace orvanta {

namespace {

constexpr int pinPanelWidth = 430;

}  // namespace

QtAppleTVPairingPanel::QtAppleTVPairingPanel(QWidget* window, std::function<void()> cancel)
    : QDialog(window), cancel_(std::move(cancel)) {
    setObjectName("appleTVPairingPanel");
    setWindowModality(Qt::WindowModal);
    // On a small screen (or in large type) the panel is as large as the screen allows and its
    // content scrolls, so the PIN and the cancel button can always be reached.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("pairingPanelScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which lets the instructions wrap instead of
    // staying at their preferred size.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);
    // Made without a parent because setWidget() hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(20);

    auto* symbol = new QLabel;
    symbol->setPixmap(
        QIcon::fromTheme("video-display", QApplication::style()->standardIcon(QStyle::SP_ComputerIcon))
            .pixmap(48, 48));
    symbol->setAlignment(Qt::AlignCenter);
    hideFromAccessibility(symbol);
    column->addWidget(symbol);

    title_ = new QtHeadingLabel({});
    title_->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(title_, "font-size: 20px; font-weight: bold;");
    column->addWidget(title_);

    instructions_ = new QLabel;
    instructions_->setObjectName("pairingInstructions");
    instructions_->setWordWrap(true);
    instructions_->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(instructions_, secondaryText());
    column->addWidget(instructions_);

    pin_ = new QLabel;
    pin_->setObjectName("pairingPin");
    pin_->setAlignment(Qt::AlignCenter);
    pin_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont pinFont("monospace");
    pinFont.setStyleHint(QFont::Monospace);
    pinFont.setPixelSize(48);
    pinFont.setWeight(QFont::DemiBold);
    pinFont.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    pin_->setFont(pinFont);
    // Digits read left to right in every language.
    pin_->setLayoutDirection(Qt::LeftToRight);
    pin_->setProperty("leftToRight", true);
    column->addWidget(pin_);

    countdown_ = new QLabel;
    countdown_->setObjectName("pairingCountdown");
    countdown_->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(countdown_, secondaryText("font-size: 11px;"));
    column->addWidget(countdown_);

    cancelButton_ = new QPushButton;
    cancelButton_->setObjectName("pairingCancel");
    // In a dialog a button is auto-default unless told otherwise, and Enter could then end the
    // pairing.
    cancelButton_->setAutoDefault(false);
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
    column->addWidget(cancelButton_, 0, Qt::AlignCenter);
    // The wrapped instructions make the height depend on the width, so it is asked for at 430
    // pixels; the plain size hint serves only when the layout has no such dependence.
    keepWindowOnScreen(this, [content] {
        const int height = content->hasHeightForWidth() ? content->heightForWidth(pinPanelWidth)
                                                        : content->sizeHint().height();
        return QSize(pinPanelWidth, height);
    });
}

void QtAppleTVPairingPanel::render(const AppleTVPairingPanelPage& page) {
    setWindowTitle(qt(page.title));
    title_->setText(qt(page.title));
    instructions_->setText(qt(page.instructions));
    pin_->setText(qt(page.pin));
    // A screen reader gets the page's separate wording rather than the digits as displayed.
    pin_->setAccessibleName(qt(page.spokenPin));
    countdown_->setText(qt(page.countdown));
    cancelButton_->setText(qt(page.cancel));
}

void QtAppleTVPairingPanel::dismiss() {
    // Naming QDialog::reject() skips the override below, and the flag keeps cancel_ from running
    // if closing leads back into it. It is cleared afterwards so that a later showing can be
    // cancelled.
    dismissing_ = true;
    QDialog::reject();
    dismissing_ = false;
}

// cancel_ runs before the dialog is closed and must not destroy it, since the base call follows.
// With an empty cancel_ the dialog simply closes.
void QtAppleTVPairingPanel::reject() {
    // The cancel button, Escape and the window's close button all end the pairing.
    if (!dismissing_ && cancel_) cancel_();
    QDialog::reject();
}

}  // namespace orvanta
