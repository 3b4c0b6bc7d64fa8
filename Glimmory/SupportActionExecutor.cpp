/*
 * Turns a support action into a URL, gives it to an opener and brings the answer back to the GUI
 * thread. An atomic flag lets only the first answer through, and a queued call then delivers it.
 */
#include "Glimmory/SupportActionExecutor.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <memory>

#include "Fennory/SupportLinks.hpp"

namespace glimmory {

SupportOpener desktopSupportOpener() {
    return [](std::string url, std::function<void(bool)> answer) {
        // The answer is given before the opener returns. StrictMode makes a malformed text an
        // invalid URL instead of repairing it.
        answer(QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode)));
    };
}

std::optional<std::string> supportActionURL(const fennory::SupportAction& action) {
    if (const auto* url = action.openedURL()) {
        if (!fennory::hasURLScheme(*url)) return std::nullopt;
        return *url;
    }
    return action.url();
}

void openSupportAction(const fennory::SupportAction& action, const SupportOpener& opener, QObject* context,
                       std::function<void(fennory::SupportActionResult)> finish) {
    using Result = fennory::SupportActionResult;
    const auto url = supportActionURL(action);
    // Calling an empty std::function would throw, so a missing opener ends like a missing URL.
    if (!url || !opener) {
        finish(Result::invalid);
        return;
    }
    // Shared because std::function may be copied, and each copy of the answer must see the same
    // flag.
    auto answered = std::make_shared<std::atomic_bool>(false);
    opener(*url, [guard = QPointer<QObject>(context), answered, finish = std::move(finish)](bool accepted) {
        // exchange returns the earlier value: false for the first answer, true for later ones,
        // even when two threads answer together.
        if (answered->exchange(true)) return;
        // The answer may come from any thread; the guard is only looked at on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, finish, accepted] {
                if (guard) finish(accepted ? Result::accepted : Result::rejected);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace glimmory
