#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "Fennory/SupportCopy.hpp"
#include "Fennory/SupportMailDraft.hpp"
#include "Glimmory/SupportActionButton.hpp"

class QLabel;
class QPushButton;

namespace glimmory {

// What the user still can do when a support e-mail could not be handed to a mail client: read
// the address, copy it or the whole prepared details to the clipboard, open the support website
// when one is known, or close. Each copy button shows a check once it was used.
class SupportMailFailureSheet final : public QDialog {
public:
    SupportMailFailureSheet(fennory::SupportMailDraft draft, fennory::SupportCopy copy,
                            std::optional<std::string> contactURL, SupportActionButton::OnStart onStart,
                            SupportActionButton::OnResult onResult, SupportOpener opener,
                            QWidget* parent = nullptr);

    void copyEmailAddress();
    void copySupportDetails();

    bool copiedEmail() const { return copiedEmail_; }
    bool copiedDiagnostics() const { return copiedDiagnostics_; }
    QPushButton* copyEmailButton() const { return copyEmail_; }
    QPushButton* copyDiagnosticsButton() const { return copyDiagnostics_; }
    // None without a contact URL.
    SupportActionButton* websiteButton() const { return website_; }
    QPushButton* closeButton() const { return close_; }

    QSize sizeHint() const override { return {440, 520}; }

private:
    void markCopied(QPushButton* button, QLabel* mark);

    fennory::SupportMailDraft draft_;
    fennory::SupportCopy copy_;
    bool copiedEmail_ = false;
    bool copiedDiagnostics_ = false;
    QPushButton* copyEmail_;
    QLabel* copyEmailMark_;
    QPushButton* copyDiagnostics_;
    QLabel* copyDiagnosticsMark_;
    SupportActionButton* website_ = nullptr;
    QPushButton* close_;
};

}  // namespace glimmory
