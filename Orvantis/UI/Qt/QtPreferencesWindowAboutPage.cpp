// The About page of the settings window: the program's name and version, the links to its maker
// and its support, and the copyright line.
#include "Glimmory/SupportActionButton.hpp"
#include "Orvantis/UI/Qt/QtPreferencesWindow.hpp"
#include "Orvantis/UI/Qt/QtSecondaryText.hpp"
#include "Orvantis/UI/Qt/QtText.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Orvantis/UI/Qt/QtFittingRow.hpp"
#include "Orvantis/UI/Qt/QtHeadingLabel.hpp"
#include "Orvantis/UI/Qt/QtStatusMenu.hpp"

namespace orvanta {

QWidget* QtPreferencesWindow::buildAboutPage(const PreferencesWindowSnapshot& snapshot) {
    const auto& about = snapshot.about;
    auto* page = new QWidget;
    page->setObjectName("aboutPage");
    auto* column = new QVBoxLayout(page);
    column->setSpacing(24);
    column->addStretch(1);
    auto* appIcon = new QLabel;
    appIcon->setObjectName("aboutIcon");
    const auto image = QApplication::windowIcon();
    appIcon->setPixmap(
        (image.isNull() ? QtStatusMenu::icon(ConnectionState::connected, palette().color(QPalette::Highlight))
                        : image)
            .pixmap(100, 100));
    appIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(appIcon);
    // The program's name is the About page's title.
    auto* name = new QtHeadingLabel(qt(about.name));
    name->setObjectName("aboutName");
    name->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(name, "font-size: 32px; font-weight: bold;");
    column->addWidget(name);
    auto* version = new QLabel(qt(about.versionLine));
    version->setObjectName("aboutVersion");
    version->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(version, secondaryText("font-size: 17px;"));
    column->addWidget(version);

    auto* card = new QFrame;
    card->setObjectName("aboutCard");
    card->setMaximumWidth(400);
    setTonedStyleSheet(
        card,
        "QFrame#aboutCard { background: palette(base); border: 1px solid palette(mid); border-radius: 16px; "
        "}");
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->setSpacing(16);
    // Links go to the main loop, which hands them to the desktop; the answer comes back later.
    const glimmory::SupportOpener opener = [this](std::string url, std::function<void(bool)> answer) {
        if (!intents_) return answer(false);
        send(PreferencesIntent{
            .kind = PreferencesIntent::Kind::openAddress, .address = std::move(url), .answered = answer});
    };
    const char* names[] = {"developerValue", "websiteValue", "supportValue"};
    for (std::size_t index = 0; index < about.rows.size(); ++index) {
        const auto& info = about.rows[index];
        const char* objectName = index < std::size(names) ? names[index] : "infoValue";
        // The label, then the value shown as it is, reading left to right in every language.
        // In a narrow window the value goes under its label.
        auto* row = new QtFittingRow(6, 2);
        auto* caption = new QLabel(qt(info.label) + ":");
        caption->setMinimumWidth(80);
        caption->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
        setTonedStyleSheet(caption, secondaryText("font-weight: 500;"));
        row->add(caption);
        auto* value = new QLabel(qt(info.value));
        value->setObjectName(objectName);
        value->setProperty("leftToRight", true);
        row->add(value, 1);
        if (!info.action) {
            rows->addWidget(row);
            continue;
        }
        setTonedStyleSheet(value, "color: {link}; text-decoration: underline;");
        // Only the support e-mail offers the contact page when no mail client takes it.
        const auto contactURL = info.action->isEmail() ? about.contactURL : std::nullopt;
        auto* button =
            new glimmory::SupportActionButton(*info.action, about.copy, contactURL, 32, {}, {}, row);
        button->setObjectName(QString(objectName) + "Link");
        button->setOpener(opener);
        button->setAccessibleName(qt(info.label));
        button->setAccessibleDescription(qt(info.value));
        rows->addWidget(button);
    }
    auto* cardRow = new QHBoxLayout;
    cardRow->addStretch(1);
    cardRow->addWidget(card, 4);
    cardRow->addStretch(1);
    column->addLayout(cardRow);
    column->addStretch(1);
    auto* copyright = new QLabel(qt(about.copyright));
    copyright->setAlignment(Qt::AlignCenter);
    setTonedStyleSheet(copyright, secondaryText("font-size: 11px; padding-bottom: 20px;"));
    column->addWidget(copyright);
    return page;
}

}  // namespace orvanta
