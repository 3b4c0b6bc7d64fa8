/*
 * Carries requests from the main loop to Qt's GUI thread and the user's answers back. Requests
 * that show, update or close something go through onGuiThread, which stores them until the GUI has
 * started, queues them while it runs and drops them once it has ended; guiMutex_ guards that phase
 * and the stored work. The windows themselves have no lock, because they are used on the GUI
 * thread alone. Callbacks handed in by callers are not called there but posted to loop_, so the
 * shell has to outlive its windows and any open dialog.
 */
#include "Orvantis/UI/Qt/QtApplicationShell.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "Glimmory/MessageBoxFitting.hpp"
#include "Orvantis/UI/Qt/QtPairingWindow.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Orvantis/UI/Qt/QtReadableStyle.hpp"
#include "Orvantis/UI/Qt/QtStatusMenu.hpp"

namespace orvanta {

// For a GUI that is already there: the phase starts as running, so the first request is queued on
// qApp at once and the application object must exist by then.
QtApplicationShell::QtApplicationShell(base::MainLoop& loop, bool interactive)
    : loop_(loop), guiPhase_(GuiPhase::running), interactive_(interactive) {}

// For a shell made before the GUI. Requests wait in beforeGui_ until guiStarted, and
// quitWithoutGui takes the exit code if quit comes first.
QtApplicationShell::QtApplicationShell(base::MainLoop& loop, std::function<void(int)> quitWithoutGui)
    : loop_(loop), quitWithoutGui_(std::move(quitWithoutGui)), guiPhase_(GuiPhase::starting) {}

// Defined here, where the window classes are complete, because the unique_ptr members need the
// full types to delete them.
QtApplicationShell::~QtApplicationShell() = default;

// Releases the stored work and tells the caller whether the GUI should run. The result is false
// when quit or guiStopped came first. A second call while running returns true and leaves
// interactive_ as it was.
bool QtApplicationShell::guiStarted(bool interactive) {
    std::lock_guard lock(guiMutex_);
    if (guiPhase_ != GuiPhase::starting) return guiPhase_ == GuiPhase::running;
    interactive_ = interactive;
    guiPhase_ = GuiPhase::running;
    // Queued under the lock, so that nothing asked for later overtakes them.
    for (auto& work : beforeGui_) QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    beforeGui_.clear();
    return true;
}

// Ends the phase first, so no new work can be queued for windows that are about to go. They are
// destroyed after the lock is released, so a callback from a closing window can still enter the
// shell. Belongs on the GUI thread, as it deletes widgets.
void QtApplicationShell::guiStopped() {
    {
        std::lock_guard lock(guiMutex_);
        guiPhase_ = GuiPhase::ended;
        beforeGui_.clear();
    }
    pairingWindow_.reset();
    preferencesWindow_.reset();
    statusMenu_.reset();
}

// Callable from any thread. Work runs later even when the caller is on the GUI thread, so requests
// keep their order. In the ended phase the work is dropped together with its callbacks, so an
// alert asked for then gets no answer.
void QtApplicationShell::onGuiThread(std::function<void()> work) {
    std::lock_guard lock(guiMutex_);
    switch (guiPhase_) {
        case GuiPhase::starting: beforeGui_.push_back(std::move(work)); return;
        case GuiPhase::running:
            QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
            return;
        case GuiPhase::ended: return;
    }
}

// These two Qt platforms draw nothing a user could see or click. Ask once the application object
// exists, because an earlier call does not take the -platform option into account.
bool QtApplicationShell::isInteractivePlatform() {
    const auto name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal";
}

// Answers with the index of the pressed button, once for each alert shown. Closing it in another
// way counts as the cancel button or, if none is named, as the last one: with two buttons and no
// cancelButton the answer is 1.
void QtApplicationShell::showAlert(Alert alert, std::function<void(std::size_t)> answered) {
    onGuiThread([this, alert = std::move(alert), answered = std::move(answered)] {
        const std::size_t fallback = alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        const auto answer = [this, answered](std::size_t pressed) {
            loop_.post([answered, pressed] {
                if (answered) answered(pressed);
            });
        };
        // Nobody can press a button here, so the alert is answered as if it had been cancelled; an
        // alert that erases something is thus not confirmed by default.
        if (!interactive_) {
            answer(alert.cancelButton.value_or(fallback));
            return;
        }
        // Never a nested event loop: the alert is opened and answers when a button closes it.
        QWidget* parent =
            preferencesWindow_ && preferencesWindow_->isVisible() ? preferencesWindow_.get() : nullptr;
        auto* box = new QMessageBox(alert.informational ? QMessageBox::Information : QMessageBox::Warning,
                                    QString::fromStdString(alert.title), QString::fromStdString(alert.title),
                                    QMessageBox::NoButton, parent);
        box->setObjectName("alert");
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setInformativeText(QString::fromStdString(alert.message));
        box->setLayoutDirection(QGuiApplication::layoutDirection());
        std::vector<QPushButton*> buttons;
        for (std::size_t index = 0; index < alert.buttons.size(); ++index) {
            // An empty cancelButton equals no index, so all buttons then get the accept role.
            const auto role = alert.cancelButton == index ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
            buttons.push_back(box->addButton(QString::fromStdString(alert.buttons[index]), role));
        }
        if (!buttons.empty()) {
            // Return must never erase: in a destructive alert the cancel button is the default.
            auto* escape = buttons[alert.cancelButton.value_or(fallback)];
            box->setDefaultButton(alert.destructive ? escape : buttons.front());
            box->setEscapeButton(escape);
            // The first button is taken to be the one that erases, so callers list it first in a
            // destructive alert.
            if (alert.destructive) setTonedStyleSheet(buttons.front(), "color: {danger}; font-weight: 600;");
        }
        glimmory::fitMessageBoxToText(*box);
        // Shared by both handlers below. A press emits buttonClicked and then finished: the first
        // answers and sets the flag, the second finds it set and stays silent.
        auto answeredOnce = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [buttons, answer, answeredOnce](QAbstractButton* clicked) {
                             for (std::size_t index = 0; index < buttons.size(); ++index) {
                                 if (clicked == buttons[index] && !std::exchange(*answeredOnce, true))
                                     answer(index);
                             }
                         });
        // Covers a close without one of the listed buttons, including the OK button that
        // QMessageBox adds itself when the alert has none.
        QObject::connect(box, &QDialog::finished, box, [answer, answeredOnce, fallback, alert](int) {
            if (!std::exchange(*answeredOnce, true)) answer(alert.cancelButton.value_or(fallback));
        });
        box->open();
    });
}

// Answers with the text typed, or with nullopt when the dialog is cancelled, closed or cannot be
// shown. Accepting an empty field gives an empty string, which is not the same as nullopt.
void QtApplicationShell::askForSecret(SecretRequest request,
                                      std::function<void(std::optional<std::string>)> answered) {
    onGuiThread([this, request = std::move(request), answered = std::move(answered)] {
        const auto answer = [this, answered](std::optional<std::string> secret) {
            loop_.post([answered, secret = std::move(secret)] {
                if (answered) answered(secret);
            });
        };
        if (!interactive_) return answer(std::nullopt);
        QWidget* parent =
            preferencesWindow_ && preferencesWindow_->isVisible() ? preferencesWindow_.get() : nullptr;
        auto* dialog = new QDialog(parent);
        dialog->setObjectName("secretDialog");
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QString::fromStdString(request.title));
        dialog->setLayoutDirection(QGuiApplication::layoutDirection());
        auto* layout = new QVBoxLayout(dialog);
        auto* title = new QLabel(QString::fromStdString(request.title));
        setTonedStyleSheet(title, "font-weight: 600;");
        layout->addWidget(title);
        auto* message = new QLabel(QString::fromStdString(request.message));
        message->setWordWrap(true);
        layout->addWidget(message);
        auto* field = new QLineEdit;
        field->setObjectName("secretField");
        // The entry is never shown and reads left to right in every language.
        field->setEchoMode(QLineEdit::Password);
        field->setLayoutDirection(Qt::LeftToRight);
        field->setPlaceholderText(QString::fromStdString(request.placeholder));
        field->setAccessibleName(QString::fromStdString(request.placeholder));
        field->setFixedWidth(260);
        layout->addWidget(field);
        auto* buttons = new QDialogButtonBox;
        auto* ok = buttons->addButton(QString::fromStdString(request.okButton), QDialogButtonBox::AcceptRole);
        ok->setObjectName("secretOk");
        ok->setDefault(true);
        buttons->addButton(QString::fromStdString(request.cancelButton), QDialogButtonBox::RejectRole)
            ->setObjectName("secretCancel");
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QObject::connect(dialog, &QDialog::finished, dialog, [answer, field](int result) {
            std::optional<std::string> secret;
            if (result == QDialog::Accepted) secret = field->text().toStdString();
            // Emptied after the text is copied, because the closed dialog and its field live on
            // until Qt deletes them later.
            field->clear();
            answer(std::move(secret));
        });
        dialog->open();
        field->setFocus();
    });
}

// Finds the dialog by the object name askForSecret gives it, so both strings must match. The
// visibility test skips one that is closed but not yet deleted.
QDialog* QtApplicationShell::secretDialog() const {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget);
            dialog && dialog->objectName() == "secretDialog" && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

std::vector<QMessageBox*> QtApplicationShell::openAlerts() const {
    std::vector<QMessageBox*> open;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget);
            box && box->objectName() == "alert" && box->isVisible())
            open.push_back(box);
    }
    return open;
}

// Each call builds a new menu that replaces the old one. Unlike the windows, the menu is made
// without asking interactive_.
void QtApplicationShell::showStatusMenu(StatusMenuSnapshot snapshot, StatusMenuIntents intents) {
    onGuiThread([this, snapshot = std::move(snapshot), intents = std::move(intents)] {
        const auto post = [this](std::function<void()> work) { loop_.post(std::move(work)); };
        useReadableStyle();
        statusMenu_ = std::make_unique<QtStatusMenu>(StatusMenuIntents{
            .chosen =
                [post, chosen = intents.chosen](StatusMenuAction action) {
                    if (chosen) post([chosen, action] { chosen(action); });
                },
            .willOpen =
                [post, willOpen = intents.willOpen] {
                    if (willOpen) post(willOpen);
                },
        });
        statusMenu_->render(snapshot);
    });
}

// Does nothing before the first showStatusMenu; both calls go through the same queue, so a show
// followed by an update runs in that order.
void QtApplicationShell::updateStatusMenu(StatusMenuSnapshot snapshot) {
    onGuiThread([this, snapshot = std::move(snapshot)] {
        if (statusMenu_) statusMenu_->render(snapshot);
    });
}

void QtApplicationShell::showPreferencesWindow(PreferencesWindowSnapshot snapshot,
                                               std::function<void(PreferencesIntent)> intents,
                                               std::optional<WindowFrame> frame) {
    onGuiThread([this, snapshot = std::move(snapshot), intents = std::move(intents), frame] {
        if (!interactive_) return;
        const bool isNew = !preferencesWindow_ || !preferencesWindow_->isVisible();
        if (isNew) {
            // A closed window reported its closing already; the new show gets a new window.
            if (preferencesWindow_) preferencesWindow_.release()->deleteLater();
            useReadableStyle();
            preferencesWindow_ = std::make_unique<QtPreferencesWindow>();
        }
        // Set on an open window too, so the callbacks of the latest call replace the earlier ones.
        preferencesWindow_->setIntents([this, intents](PreferencesIntent intent) {
            if (intents) loop_.post([intents, intent] { intents(intent); });
        });
        preferencesWindow_->render(snapshot);
        // A window that is already open stays where the user put it; the frame is used for a new
        // one.
        if (isNew) preferencesWindow_->place(frame);
        preferencesWindow_->show();
        preferencesWindow_->raise();
        preferencesWindow_->activateWindow();
    });
}

void QtApplicationShell::updatePreferencesWindow(PreferencesWindowSnapshot snapshot) {
    onGuiThread([this, snapshot = std::move(snapshot)] {
        // A closed window is left alone, since the next show makes a new one and renders it.
        if (preferencesWindow_ && preferencesWindow_->isVisible()) preferencesWindow_->render(snapshot);
    });
}

void QtApplicationShell::showPairingWindow(PairingWindowSnapshot snapshot, PairingWindowIntents intents) {
    onGuiThread([this, snapshot = std::move(snapshot), intents = std::move(intents)] {
        if (!interactive_) return;
        // A window Qt still counts as shown but that is no longer on the screen was destroyed
        // from outside; it cannot be shown again, so a new one takes its place. The window keeps
        // no state of its own, so the new one looks just like it.
        if (pairingWindow_ && pairingWindow_->isVisible() && !pairingWindow_->isOnScreen()) {
            pairingWindow_.release()->deleteLater();
        }
        useReadableStyle();
        // A pairing window that was closed is used again, in contrast to the preferences window.
        if (!pairingWindow_) pairingWindow_ = std::make_unique<QtPairingWindow>();
        pairingWindow_->setIntents(onMainLoop(std::move(intents)));
        pairingWindow_->render(snapshot);
        // Where the user moved an open window, it stays; one that opens does so before them.
        if (!pairingWindow_->isVisible()) pairingWindow_->placeOnPointerScreen();
        pairingWindow_->show();
        pairingWindow_->raise();
        pairingWindow_->activateWindow();
    });
}

// Wraps each callback so that the window may call it on the GUI thread while the work is done on
// the main loop. An empty callback becomes a wrapper that does nothing, so the window need not
// test for it.
ApplicationShell::PairingWindowIntents QtApplicationShell::onMainLoop(PairingWindowIntents intents) {
    const auto post = [this](std::function<void()> intent) -> std::function<void()> {
        return [this, intent = std::move(intent)] {
            if (intent) loop_.post(intent);
        };
    };
    return {
        .closed = post(std::move(intents.closed)),
        .regenerate = post(std::move(intents.regenerate)),
        .retry = post(std::move(intents.retry)),
        .requestRemoval =
            [this, request = std::move(intents.requestRemoval)](base::Uuid device) {
                if (request) loop_.post([request, device] { request(device); });
            },
        .cancelRemoval = post(std::move(intents.cancelRemoval)),
        .confirmRemoval = post(std::move(intents.confirmRemoval)),
    };
}

void QtApplicationShell::updatePairingWindow(PairingWindowSnapshot snapshot) {
    onGuiThread([this, snapshot = std::move(snapshot)] {
        // Renders into a closed window as well, because that same window is shown again later.
        if (pairingWindow_) pairingWindow_->render(snapshot);
    });
}

// Before the GUI has started there is no Qt loop to end, so the stored work is dropped and
// quitWithoutGui_ gets the exit code; a later guiStarted then returns false. Once the GUI has
// ended, the request is dropped by onGuiThread.
void QtApplicationShell::quit(int exitCode) {
    {
        std::unique_lock lock(guiMutex_);
        if (guiPhase_ == GuiPhase::starting) {
            guiPhase_ = GuiPhase::ended;
            beforeGui_.clear();
            // Unlocked before the callback, which may call back into the shell.
            lock.unlock();
            if (quitWithoutGui_) quitWithoutGui_(exitCode);
            return;
        }
    }
    // Queued behind earlier requests, so those run first. The windows are destroyed before exit,
    // while the application object they depend on still exists.
    onGuiThread([this, exitCode] {
        pairingWindow_.reset();
        preferencesWindow_.reset();
        statusMenu_.reset();
        QCoreApplication::exit(exitCode);
    });
}

}  // namespace orvanta
