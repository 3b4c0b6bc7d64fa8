#include "Orvantis/UI/Qt/QtApplicationShell.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/QtPairingWindow.hpp"

namespace orvanta {

namespace {

template <typename F>
void onGuiThread(F work) {
    QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
}

}  // namespace

QtApplicationShell::QtApplicationShell(base::MainLoop& loop, bool interactive)
    : loop_(loop), interactive_(interactive) {}

QtApplicationShell::~QtApplicationShell() = default;

bool QtApplicationShell::isInteractivePlatform() {
    const auto name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal";
}

void QtApplicationShell::showAlert(Alert alert, std::function<void(std::size_t)> answered) {
    onGuiThread([this, alert = std::move(alert), answered = std::move(answered)] {
        const std::size_t fallback = alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        std::size_t pressed = fallback;
        if (interactive_) {
            QMessageBox box(QMessageBox::Warning, QString::fromStdString(alert.title),
                            QString::fromStdString(alert.title));
            box.setInformativeText(QString::fromStdString(alert.message));
            std::vector<QPushButton*> buttons;
            for (const auto& title : alert.buttons) {
                buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
            }
            if (!buttons.empty()) box.setDefaultButton(buttons.front());
            box.exec();
            for (std::size_t index = 0; index < buttons.size(); ++index) {
                if (box.clickedButton() == buttons[index]) pressed = index;
            }
        }
        loop_.post([answered, pressed] {
            if (answered) answered(pressed);
        });
    });
}

void QtApplicationShell::showStatusItem(StatusItem item) {
    onGuiThread([this, item = std::move(item)] {
        if (!interactive_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
        trayIcon_ = std::make_unique<QSystemTrayIcon>(qApp->style()->standardIcon(QStyle::SP_ComputerIcon));
        trayIcon_->setToolTip(QString::fromStdString(item.toolTip));
        auto* menu = new QMenu();
        QObject::connect(trayIcon_.get(), &QObject::destroyed, menu, &QObject::deleteLater);
        for (const auto& action : item.actions) {
            QObject::connect(menu->addAction(QString::fromStdString(action.title)), &QAction::triggered,
                             [this, triggered = action.triggered] {
                                 if (triggered) loop_.post(triggered);
                             });
        }
        if (!item.actions.empty()) menu->addSeparator();
        QObject::connect(menu->addAction(QString::fromStdString(item.quitTitle)), &QAction::triggered,
                         [this, quit = item.quitRequested] {
                             if (quit) loop_.post(quit);
                         });
        trayIcon_->setContextMenu(menu);
        QObject::connect(trayIcon_.get(), &QSystemTrayIcon::activated,
                         [this, activated = item.activated](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger && activated) loop_.post(activated);
                         });
        trayIcon_->show();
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
        if (!pairingWindow_) pairingWindow_ = std::make_unique<QtPairingWindow>();
        pairingWindow_->setIntents(onMainLoop(std::move(intents)));
        pairingWindow_->render(snapshot);
        pairingWindow_->show();
        pairingWindow_->raise();
        pairingWindow_->activateWindow();
    });
}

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
        if (pairingWindow_) pairingWindow_->render(snapshot);
    });
}

void QtApplicationShell::showRemotePin(std::optional<RemotePinPanel> panel, std::function<void()> dismissed) {
    onGuiThread([this, panel = std::move(panel), dismissed = std::move(dismissed)] {
        if (remotePinPanel_) {
            // Closing it here is not the user's doing: no dismissal is reported.
            remotePinPanel_->disconnect();
            remotePinPanel_.reset();
        }
        if (!panel || !interactive_) return;
        auto dialog = std::make_unique<QDialog>();
        dialog->setWindowTitle(QString::fromStdString(panel->title));
        auto* layout = new QVBoxLayout(dialog.get());
        auto* pin = new QLabel(QString::fromStdString(panel->pin));
        auto font = pin->font();
        font.setPointSize(font.pointSize() * 3);
        font.setBold(true);
        pin->setFont(font);
        pin->setAlignment(Qt::AlignCenter);
        pin->setObjectName("remotePin");
        layout->addWidget(pin);
        auto* message = new QLabel(QString::fromStdString(panel->message));
        message->setWordWrap(true);
        layout->addWidget(message);
        QObject::connect(dialog.get(), &QDialog::finished, [this, dismissed](int) {
            loop_.post([dismissed] {
                if (dismissed) dismissed();
            });
        });
        dialog->show();
        remotePinPanel_ = std::move(dialog);
    });
}

void QtApplicationShell::quit(int exitCode) {
    onGuiThread([this, exitCode] {
        remotePinPanel_.reset();
        pairingWindow_.reset();
        trayIcon_.reset();
        QCoreApplication::exit(exitCode);
    });
}

}  // namespace orvanta
