/*
 * Carries out one support action at a time and reports how it went. A click runs perform, which
 * locks the button and passes the action to openSupportAction; the answer comes back through
 * finish, which unlocks it, shows a fallback unless the action was accepted, and then tells the
 * owner. The fallbacks are children of the window and are held through QPointer, so they can
 * outlast the button and read as null once closed.
 */
#include "Glimmory/SupportActionButton.hpp"

#include "Glimmory/MessageBoxFitting.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include "Glimmory/SupportMailFailureSheet.hpp"
#include "Glimmory/SupportRowLabel.hpp"

namespace glimmory {

// The contact URL is not opened by this button; it is kept for the mail failure sheet. The label
// may be null, and otherwise becomes a child of the button.
SupportActionButton::SupportActionButton(fennory::SupportAction action, fennory::SupportCopy copy,
                                         std::optional<std::string> contactURL, double minimumHeight,
                                         OnStart onStart, OnResult onResult, QWidget* label, QWidget* parent)
    : QAbstractButton(parent),
      action_(std::move(action)),
      copy_(std::move(copy)),
      contactURL_(std::move(contactURL)),
      onStart_(std::move(onStart)),
      onResult_(std::move(onResult)),
      label_(label) {
    setObjectName("supportActionButton");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (label_) {
        label_->setParent(this);
        // Clicks anywhere on the label, blank space included, are the button's.
        label_->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label_);
        // The button is what a screen reader lands on, so it is named after its row.
        if (auto* row = dynamic_cast<SupportRowLabel*>(label_)) {
            setAccessibleName(row->titleLabel()->text());
            if (row->subtitleLabel()) setAccessibleDescription(row->subtitleLabel()->text());
        }
    }
    // The fraction is dropped, so 44.9 gives 44.
    setMinimumHeight(static_cast<int>(minimumHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { perform(); });
}

// A fallback that is shown belongs to the window, so it stays while the row is drawn anew.
SupportActionButton::~SupportActionButton() = default;

SupportMailFailureSheet* SupportActionButton::mailFailureSheet() const {
    return mailFailure_.data();
}

QMessageBox* SupportActionButton::urlFailureAlert() const {
    return urlFailure_.data();
}

// Only the height is raised, since a width of 0 never wins: a layout 20 high with a minimum height
// of 32 asks for 32.
QSize SupportActionButton::sizeHint() const {
    return layout()->sizeHint().expandedTo(QSize(0, minimumHeight()));
}

QSize SupportActionButton::minimumSizeHint() const {
    return layout()->minimumSize().expandedTo(QSize(0, minimumHeight()));
}

void SupportActionButton::paintEvent(QPaintEvent*) {
    // A plain button: the label draws itself; only keyboard focus is marked.
    if (!hasFocus()) return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void SupportActionButton::perform() {
    if (isOpening_) return;
    // Set before the owner's callback runs, so a call to perform from inside it returns at the
    // guard above.
    isOpening_ = true;
    setEnabled(false);
    if (onStart_) onStart_(action_);
    // Without a URL or an opener, finish has already run when this returns. Otherwise the answer
    // is queued, and passing the button as context drops it if the button is gone by then, so the
    // captured pointer is not used after deletion.
    openSupportAction(action_, opener_, this,
                      [this](fennory::SupportActionResult result) { finish(result); });
}

void SupportActionButton::finish(fennory::SupportActionResult result) {
    isOpening_ = false;
    setEnabled(true);
    // Both an invalid URL and a refusal by the opener lead to a fallback.
    if (result != fennory::SupportActionResult::accepted) {
        if (const auto* draft = action_.draft()) {
            showMailFailure(*draft);
        } else {
            showURLFailure();
        }
    }
    // Comes after the fallback is shown, so the owner can already reach it from its callback.
    if (onResult_) onResult_(action_, result);
}

void SupportActionButton::showMailFailure(const fennory::SupportMailDraft& draft) {
    // Replaces a sheet that is still open. If none was shown or it has closed, the pointer is null
    // and delete does nothing.
    delete mailFailure_.data();
    // The sheet gets its own copies of the callbacks and the opener, so its website button reports
    // to the same owner and opens links the same way, even after this button is gone.
    auto* sheet =
        new SupportMailFailureSheet(draft, copy_, contactURL_, onStart_, onResult_, opener_, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    mailFailure_ = sheet;
    sheet->open();
}

void SupportActionButton::showURLFailure() {
    delete urlFailure_.data();
    auto* alert = new QMessageBox(QMessageBox::Warning, supportText(copy_.failure.title),
                                  supportText(copy_.failure.title), QMessageBox::NoButton, window());
    alert->setObjectName("supportURLFailure");
    alert->setInformativeText(supportText(copy_.failure.message));
    alert->addButton(supportText(copy_.failure.close), QMessageBox::RejectRole);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Must follow the title and both texts, which it measures, and come before open, so the alert
    // appears at its final width.
    fitMessageBoxToText(*alert);
    urlFailure_ = alert;
    alert->open();
}

}  // namespace glimmory
