#pragma once

#include <QAbstractButton>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "Fennory/SupportAction.hpp"
#include "Fennory/SupportActionResult.hpp"
#include "Fennory/SupportCopy.hpp"
#include "Glimmory/SupportActionExecutor.hpp"

class QMessageBox;

namespace glimmory {

class SupportMailFailureSheet;

// The one control through which a support action is carried out. Its label fills the row and
// the whole row takes clicks. A click hands the action's URL to the opener, tells the owner the
// attempt started, ignores further clicks until the opener answers, then tells the owner how it
// ended; when the action could not be opened it shows the fallback: the mail failure sheet for
// an e-mail, an alert for a web address.
class SupportActionButton final : public QAbstractButton {
public:
    using OnStart = std::function<void(const fennory::SupportAction&)>;
    using OnResult = std::function<void(const fennory::SupportAction&, fennory::SupportActionResult)>;

    SupportActionButton(fennory::SupportAction action, fennory::SupportCopy copy,
                        std::optional<std::string> contactURL, double minimumHeight, OnStart onStart,
                        OnResult onResult, QWidget* label, QWidget* parent = nullptr);
    ~SupportActionButton() override;

    // Where URLs go; the desktop's opener until a host gives its own.
    void setOpener(SupportOpener opener) { opener_ = std::move(opener); }
    const SupportOpener& opener() const { return opener_; }

    const fennory::SupportAction& action() const { return action_; }
    bool isOpening() const { return isOpening_; }
    QWidget* label() const { return label_; }
    // The fallbacks while they are shown.
    SupportMailFailureSheet* mailFailureSheet() const;
    QMessageBox* urlFailureAlert() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void perform();
    void finish(fennory::SupportActionResult result);
    void showMailFailure(const fennory::SupportMailDraft& draft);
    void showURLFailure();

    fennory::SupportAction action_;
    fennory::SupportCopy copy_;
    std::optional<std::string> contactURL_;
    OnStart onStart_;
    OnResult onResult_;
    QWidget* label_;
    SupportOpener opener_ = desktopSupportOpener();
    bool isOpening_ = false;
    QPointer<SupportMailFailureSheet> mailFailure_;
    QPointer<QMessageBox> urlFailure_;
};

}  // namespace glimmory
