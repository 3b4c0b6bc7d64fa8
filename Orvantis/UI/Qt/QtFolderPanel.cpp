/*
 * Opens a folder dialog on request and delivers the answer to another loop. The returned function
 * reads the texts and finds the starting folder on the caller's thread, then queues the dialog to
 * the application's thread and returns at once. Once the dialog ends, the answer is posted to
 * `loop`, which is held by reference and must outlive the function and any open dialog.
 */
#include "Orvantis/UI/Qt/QtFolderPanel.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include "Orvantis/UI/Qt/QtWindowFitting.hpp"

namespace orvanta {

std::filesystem::path folderPanelStart(const std::filesystem::path& wanted,
                                       const std::filesystem::path& home) {
    if (wanted.is_absolute()) {
        std::error_code error;
        // Climbs until a folder exists: with /data/music/new missing, /data/music is returned. The
        // loop stops before the root, so a path with nothing else left gives `home`. Passing
        // `error` makes a failed check count as not found instead of throwing.
        for (auto folder = wanted; folder != folder.root_path(); folder = folder.parent_path()) {
            if (std::filesystem::is_directory(folder, error)) return folder;
        }
    }
    return home;
}

std::function<void(const std::filesystem::path&, std::function<void(std::optional<std::filesystem::path>)>)>
makeQtFolderPanel(base::MainLoop& loop, QtFolderPanelTexts texts) {
    return
        [&loop, texts = std::move(texts)](const std::filesystem::path& start,
                                          std::function<void(std::optional<std::filesystem::path>)> answer) {
            const auto title = QString::fromStdString(texts.title ? texts.title() : std::string{});
            const auto message = QString::fromStdString(texts.message ? texts.message() : std::string{});
            const auto prompt = QString::fromStdString(texts.prompt ? texts.prompt() : std::string{});
            const auto startFolder =
                QString::fromStdString(folderPanelStart(start, QDir::homePath().toStdString()).string());
            QMetaObject::invokeMethod(
                qApp,
                [&loop, title, message, prompt, startFolder, answer = std::move(answer)]() mutable {
                    QFileDialog dialog(QApplication::activeWindow(), title, startFolder);
                    dialog.setFileMode(QFileDialog::Directory);
                    // Hidden folders shown, links not followed, no new folders: the player's own
                    // folder is the one wanted, exactly as it is.
                    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
                    dialog.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
                    dialog.setLabelText(QFileDialog::Accept, prompt);
                    dialog.setLabelText(QFileDialog::LookIn, message);
                    // Qt's own dialog asks for more room than a small or scaled screen has.
                    keepWindowOnScreen(&dialog);
                    std::optional<std::filesystem::path> chosen;
                    // exec() returns only when the dialog closes; on cancel `chosen` stays empty
                    // and is still posted, so the caller hears back either way.
                    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                        chosen = std::filesystem::path(dialog.selectedFiles().front().toStdString());
                    loop.post([answer = std::move(answer), chosen] { answer(chosen); });
                },
                Qt::QueuedConnection);
        };
}

}  // namespace orvanta
