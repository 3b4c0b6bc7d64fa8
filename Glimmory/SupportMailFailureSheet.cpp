/*
 * Builds the dialog shown when a support e-mail could not be opened, so that the user can still
 * send it by other means. The constructor stacks the explanation, the copy and website buttons and
 * the message body in a scroll area, with the close button fixed below. The website button is a
 * SupportActionButton given the caller's callbacks and opener, so its attempts are reported like
 * the first one. The copy handlers put text from the stored draft on the clipboard and then mark
 * their button as done.
 */
#include "Glimmory/SupportMailFailureSheet.hpp"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Glimmory/SupportRowLabel.hpp"
#include "Glimmory/SupportSymbol.hpp"

namespace glimmory {

namespace {

// Callers fill the section through layout(), so the layout has to be installed here.
QFrame* failureSheetSection(QWidget* parent) {
    auto* section = new QFrame(parent);
    section->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);
    return section;
}

// A copy button: its title, and a mark that turns into a check once it copied.
QPushButton* failureSheetCopyButton(const std::string& title, QLabel** mark, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    // The visible title is a child label and the button has no text of its own, so assistive
    // technology needs the name set here.
    button->setAccessibleName(supportText(title));
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(4, 4, 4, 4);
    *mark = makeSupportSymbol("doc.on.doc", button->palette().color(QPalette::Highlight), 24, button);
    (*mark)->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(*mark);
    auto* text = new QLabel(supportText(title), button);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(text, 1);
    // QPushButton takes its size hint from its own text and icon, not from a layout inside it, so
    // the row's height is set by hand.
    button->setMinimumHeight(32);
    return button;
}

// The details as shown: each "caption: value" line's value set apart as left-to-right text, so
// that a right-to-left caption does not reorder a version or a kernel release ("6.18.44-fc-v2771").
// Only what is shown; what is copied is the body as it is.
QString withValuesIsolated(const QString& body) {
    const QString separator = QStringLiteral(": ");
    QStringList lines = body.split('\n');
    for (auto& line : lines) {
        // The first separator ends the caption, so in "Model: A: B" the value is "A: B".
        const auto at = line.indexOf(separator);
        // Leaves lines without a caption alone, and captions with nothing after them: in "Version:
        // " the separator is at 7, and 7 + 2 is the whole length of 9.
        if (at < 0 || at + separator.size() == line.size()) continue;
        // A left-to-right embedding and its end: Qt's text layout does not take isolates.
        line.insert(at + separator.size(), QChar(0x202A));
        // Closes the embedding opened before the value: "Version: 2.1" now has U+202A before "2.1"
        // and U+202C after it.
        line.append(QChar(0x202C));
    }
    return lines.join('\n');
}

}  // namespace

SupportMailFailureSheet::SupportMailFailureSheet(fennory::SupportMailDraft draft, fennory::SupportCopy copy,
                                                 std::optional<std::string> contactURL,
                                                 SupportActionButton::OnStart onStart,
                                                 SupportActionButton::OnResult onResult, SupportOpener opener,
                                                 QWidget* parent)
    : QDialog(parent), draft_(std::move(draft)), copy_(std::move(copy)) {
    // The draft and copy parameters have been moved from by now, so everything below reads draft_
    // and copy_.
    setObjectName("supportMailFailure");
    setWindowTitle(supportText(copy_.failure.title));
    setMinimumSize(360, 400);
    // Blocks the window it belongs to, while the application's other windows stay usable.
    setWindowModality(Qt::WindowModal);

    // Has no parent yet; the scroll area takes ownership in setWidget below.
    auto* content = new QWidget();
    auto* sections = new QVBoxLayout(content);
    sections->setSpacing(14);

    auto* explanation = failureSheetSection(content);
    auto* message = new QLabel(supportText(copy_.failure.message), explanation);
    message->setWordWrap(true);
    explanation->layout()->addWidget(message);
    auto* recipient = new QLabel(supportText(draft_.recipient), explanation);
    recipient->setObjectName("recipient");
    recipient->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // An address reads left to right even when the interface runs the other way.
    recipient->setLayoutDirection(Qt::LeftToRight);
    explanation->layout()->addWidget(recipient);
    sections->addWidget(explanation);

    auto* actions = failureSheetSection(content);
    copyEmail_ = failureSheetCopyButton(copy_.failure.copyEmail, &copyEmailMark_, actions);
    copyEmail_->setObjectName("copyEmail");
    actions->layout()->addWidget(copyEmail_);
    copyDiagnostics_ = failureSheetCopyButton(copy_.failure.copyDiagnostics, &copyDiagnosticsMark_, actions);
    copyDiagnostics_->setObjectName("copyDiagnostics");
    actions->layout()->addWidget(copyDiagnostics_);
    // Without a contact URL this section holds the two copy buttons alone.
    if (contactURL) {
        // Made without a parent, since SupportActionButton adopts its label.
        auto* label =
            new SupportRowLabel(copy_.failure.contactWebsite, std::nullopt, "globe",
                                palette().color(QPalette::Highlight), 24, SupportRowAccessory::external);
        // No contact URL is passed on: it would serve only a mail failure sheet, and this button
        // opens a web address, whose failure is shown as an alert.
        website_ = new SupportActionButton(fennory::SupportAction::openURL(*contactURL), copy_, std::nullopt,
                                           32, std::move(onStart), std::move(onResult), label, actions);
        website_->setObjectName("contactWebsite");
        // Replaces the desktop opener that a new button starts with, so a host's own opener is
        // used here too.
        website_->setOpener(std::move(opener));
        actions->layout()->addWidget(website_);
    }
    sections->addWidget(actions);

    auto* details = failureSheetSection(content);
    auto* body = new QLabel(withValuesIsolated(supportText(draft_.body)), details);
    body->setObjectName("body");
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setWordWrap(true);
    // Otherwise Qt would guess the format, and a body that looks like markup would be drawn as
    // rich text.
    body->setTextFormat(Qt::PlainText);
    QFont footnote = body->font();
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    body->setFont(footnote);
    details->layout()->addWidget(body);
    sections->addWidget(details);
    // Takes the height left over, so the sections stay together at the top.
    sections->addStretch();

    auto* scroll = new QScrollArea(this);
    // Makes the content follow the width of the view, which lets the long labels wrap; with the
    // horizontal bar off, nothing could be scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop for Tab: the sheet opens with the keyboard on its first button.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* buttons = new QDialogButtonBox(this);
    // The reject role makes the button box emit rejected, which is connected to the dialog's
    // reject below.
    close_ = buttons->addButton(supportText(copy_.failure.close), QDialogButtonBox::RejectRole);
    close_->setObjectName("close");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    connect(copyEmail_, &QPushButton::clicked, this, [this] { copyEmailAddress(); });
    connect(copyDiagnostics_, &QPushButton::clicked, this, [this] { copySupportDetails(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Shows the success twice, as a check mark for the eye and as a description for assistive
// technology. Copying again sets the same values.
void SupportMailFailureSheet::markCopied(QPushButton* button, QLabel* mark) {
    setSupportSymbol(mark, "checkmark", palette().color(QPalette::Highlight));
    button->setAccessibleDescription(supportText(copy_.failure.copied));
}

void SupportMailFailureSheet::copyEmailAddress() {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(supportText(draft_.recipient));
    copiedEmail_ = true;
    markCopied(copyEmail_, copyEmailMark_);
}

// Both copy buttons share one clipboard, so this replaces a copied address, although that button
// keeps its check mark.
void SupportMailFailureSheet::copySupportDetails() {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(supportText(draft_.body));
    copiedDiagnostics_ = true;
    markCopied(copyDiagnostics_, copyDiagnosticsMark_);
}

}  // namespace glimmory
