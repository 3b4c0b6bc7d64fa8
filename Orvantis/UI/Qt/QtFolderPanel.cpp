#include "Orvantis/UI/Qt/QtFolderPanel.hpp"

#include <QApplication>
#include <QFileDialog>

namespace orvanta {

std::function<void(const std::filesystem::path&, std::function<void(std::optional<std::filesystem::path>)>)>
makeQtFolderPanel(base::MainLoop& loop, QtFolderPanelTexts texts) {
    return
        [&loop, texts = std::move(texts)](const std::filesystem::path& start,
                                          std::function<void(std::optional<std::filesystem::path>)> answer) {
            const auto title = QString::fromStdString(texts.title ? texts.title() : std::string{});
            const auto message = QString::fromStdString(texts.message ? texts.message() : std::string{});
            const auto prompt = QString::fromStdString(texts.prompt ? texts.prompt() : std::string{});
            const auto startFolder = QString::fromStdString(start.string());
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
                    std::optional<std::filesystem::path> chosen;
                    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                        chosen = std::filesystem::path(dialog.selectedFiles().front().toStdString());
                    loop.post([answer = std::move(answer), chosen] { answer(chosen); });
                },
                Qt::QueuedConnection);
        };
}

}  // namespace orvanta
