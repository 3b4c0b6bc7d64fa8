// The support views on Qt's offscreen platform, clicked as a user would, with an opener the test
// answers: which rows show, the button while a link is being opened, and the fallbacks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>

#include <functional>
#include <vector>

#include "Fennory/SupportContent.hpp"
#include "Glimmory/AppIdentityHeader.hpp"
#include "Glimmory/SupportActionButton.hpp"
#include "Glimmory/SupportMailFailureSheet.hpp"
#include "Glimmory/SupportRowLabel.hpp"
#include "Glimmory/SupportSection.hpp"
#include "Glimmory/SupportVersionRow.hpp"
#include "OrvantisQt/OffscreenApplication.hpp"

// Fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed name, hence the C linkage, and drops each leak
    // whose stack passes through a module matching the text. Leaks elsewhere are still reported.
    return "leak:libfontconfig\n";
}

namespace {

using namespace glimmory;
using fennory::SupportAction;
using fennory::SupportActionResult;
using fennory::SupportRowKind;
using Result = SupportActionResult;

// Shared starting point, returned by value so that a test can alter its own copy: one spoils the
// privacy link, another replaces two mail captions. The terms link is left unset, which the check
// for a section without usable links relies on.
fennory::SupportContent supportViewsContent() {
    fennory::SupportContent content;
    content.identity = fennory::AppIdentity("Orvantis", "0.1.0", "b5b3bb1");
    content.copy = fennory::SupportCopy::builtIn("Orvantis", "en");
    content.links.email = "support@velmark.org";
    content.links.contactURL = "https://velmark.org/contact";
    content.links.websiteURL = "https://velmark.org/orvanta";
    content.links.appStoreID = "id1234";
    return content;
}

// The values go in by position, so they must keep the order in which the style declares its
// members. The closing 28 and 40 are the same numbers that supportViewsButton passes to its label
// and its button.
SupportSectionStyle supportViewsStyle() {
    return SupportSectionStyle{Qt::gray, Qt::yellow, Qt::blue, Qt::green, Qt::darkGray, Qt::cyan, 28, 40};
}

// An opener that holds every URL until the test answers it.
struct HeldOpener {
    // Keeps the whole history, while answers shrinks as the test replies. So urls.back() is the
    // newest request even when nothing is waiting.
    std::vector<std::string> urls;
    std::vector<std::function<void(bool)>> answers;

    // The returned function holds a pointer to this object, so a HeldOpener must stay where it is
    // and outlive every view that may still open something. The tests declare it before their
    // buttons for that reason: locals are destroyed in reverse order.
    SupportOpener opener() {
        return [this](std::string url, std::function<void(bool)> answer) {
            urls.push_back(std::move(url));
            answers.push_back(std::move(answer));
        };
    }
    // Replies to the oldest waiting request. A failed assertion here returns from this helper
    // alone, so the calling test goes on to its own checks.
    void answer(bool accepted) {
        ASSERT_FALSE(answers.empty());
        // Copied out and erased before it is called, because the callback may run code that opens
        // another URL. That would append to the vector and invalidate a reference into it.
        auto next = answers.front();
        answers.erase(answers.begin());
        next(accepted);
        // Runs whatever the answer has posted to the event loop, so the caller can check results
        // and dialogs straight away.
        QCoreApplication::processEvents();
    }
};

// Records the two ends of an attempt separately: one with an entry in started but none yet in
// results is still waiting. The handlers capture this object, so it too must outlive the buttons.
// When several buttons share it, their attempts are appended to the same lists.
struct Attempts {
    std::vector<SupportAction> started;
    std::vector<std::pair<SupportAction, Result>> results;

    SupportActionButton::OnStart onStart() {
        return [this](const SupportAction& action) { started.push_back(action); };
    }
    SupportActionButton::OnResult onResult() {
        return [this](const SupportAction& action, Result result) { results.emplace_back(action, result); };
    }
};

// Builds a shown button without a parent, so the caller owns it and the tests wrap it in a
// unique_ptr. The caption is always the website one, even for mail actions, since these tests look
// at the attempt and not at the row's text.
SupportActionButton* supportViewsButton(SupportAction action, Attempts& attempts, HeldOpener& held,
                                        std::optional<std::string> contactURL = std::nullopt) {
    auto* label = new SupportRowLabel("Website", "Visit our website", "globe", Qt::blue, 28,
                                      SupportRowAccessory::external);
    auto* button =
        new SupportActionButton(std::move(action), fennory::SupportCopy::builtIn("Orvantis", "en"),
                                std::move(contactURL), 40, attempts.onStart(), attempts.onResult(), label);
    // Set before the first click, so that each URL this button opens lands in held.
    button->setOpener(held.opener());
    // Gives the simulated clicks a real area to hit. If the layout keeps 360 by 60, the
    // blank-space click at width - 30 and height / 2 lands on (330, 30).
    button->resize(360, 60);
    button->show();
    return button;
}

TEST(SupportViews, RowsShowForUsableLinksInTheCallersOrderAndTheSectionVanishesWhenEmpty) {
    qttest::offscreenApplication();
    HeldOpener held;
    Attempts attempts;
    auto content = supportViewsContent();
    // A link that is present but has a scheme no row can use. It must drop out just like a link
    // that was never set.
    content.links.privacyURL = "ftp://velmark.org/privacy";
    SupportRows rows(content, SupportRows::defaultRows(), true, "v", supportViewsStyle(), attempts.onStart(),
                     attempts.onResult(), held.opener());
    // Compared as an ordered list, so a missing row, an extra one and two swapped ones all fail.
    EXPECT_EQ(rows.shownRows(),
              (std::vector<SupportRowKind>{SupportRowKind::version, SupportRowKind::rate,
                                           SupportRowKind::contactEmail, SupportRowKind::contactWebsite,
                                           SupportRowKind::website}));
    EXPECT_EQ(rows.row(SupportRowKind::privacy), nullptr);
    // The lookup hands back a general widget, so the cast also checks which class stands in the
    // row. The assertion after it stops the test before a null pointer is used.
    auto* version = dynamic_cast<SupportVersionRow*>(rows.row(SupportRowKind::version));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->valueLabel()->text(), "v0.1.0 (b5b3bb1)");
    EXPECT_EQ(version->valueLabel()->layoutDirection(), Qt::LeftToRight);
    auto* mail = dynamic_cast<SupportActionButton*>(rows.row(SupportRowKind::contactEmail));
    ASSERT_NE(mail, nullptr);
    ASSERT_TRUE(mail->action().isEmail());
    EXPECT_EQ(mail->action().draft()->recipient, "support@velmark.org");
    // The test passes no diagnostics to the rows, so a kernel line in the draft shows that they
    // gather the facts themselves.
    EXPECT_NE(mail->action().draft()->body.find("Kernel: "), std::string::npos)
        << "the running system's facts";
    auto* label = mail->findChild<SupportRowLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->titleLabel()->text(), "Contact Support");
    ASSERT_NE(label->accessoryLabel(), nullptr) << "every action row shows the outward arrow";
    auto* rate = dynamic_cast<SupportActionButton*>(rows.row(SupportRowKind::rate));
    ASSERT_NE(rate, nullptr);
    // The configured ID already begins with "id", and the address must hold that prefix once:
    // id1234, not idid1234.
    EXPECT_EQ(*rate->action().openedURL(), "https://apps.apple.com/app/id1234?action=write-review");

    // The version row depends on no link, so content made with defaults is enough to keep this
    // section.
    SupportSection onlyVersion(fennory::SupportContent{}, {SupportRowKind::version}, false, "",
                               supportViewsStyle(), {}, {}, held.opener());
    ASSERT_FALSE(onlyVersion.isEmpty());
    EXPECT_EQ(onlyVersion.header()->text(), "");
    // One of two ways to end up empty: here no rows are asked for. Further down two rows are asked
    // for, but privacy has the ftp address and terms has none.
    SupportSection empty(content, {}, false, "", supportViewsStyle(), {}, {}, held.opener());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.header(), nullptr);
    EXPECT_TRUE(empty.isHidden()) << "no header and no empty card";
    SupportSection unavailable(content, {SupportRowKind::privacy, SupportRowKind::terms}, false, "",
                               supportViewsStyle(), {}, {}, held.opener());
    EXPECT_TRUE(unavailable.isEmpty());
}

// Takes one button through three attempts in a row: accepted, refused, and abandoned by destroying
// the button. The expected result counts build on each other, so the order of the steps matters.
TEST(SupportViews, TheButtonWaitsForTheAnswerAndReportsEachAttemptOnce) {
    qttest::offscreenApplication();
    HeldOpener held;
    Attempts attempts;
    const auto action = SupportAction::openURL("https://velmark.org/orvanta");
    // Owned by a pointer so that the test can destroy the button while an answer is still due.
    std::unique_ptr<SupportActionButton> button(supportViewsButton(action, attempts, held));
    EXPECT_GE(button->height(), 40);

    // A click in the row's blank space is a click of the button.
    QTest::mouseClick(button.get(), Qt::LeftButton, {}, QPoint(button->width() - 30, button->height() / 2));
    EXPECT_TRUE(button->isOpening());
    EXPECT_FALSE(button->isEnabled());
    // Two more tries during the wait, one through simulated mouse events and one through the
    // button's own click(). Both must be swallowed, because a disabled Qt button ignores either.
    QTest::mouseClick(button.get(), Qt::LeftButton);
    button->click();
    EXPECT_EQ(held.urls, std::vector<std::string>{"https://velmark.org/orvanta"}) << "no second attempt";
    // The start is reported at the click and the result only with the answer, so at this point the
    // counts are one and zero.
    EXPECT_EQ(attempts.started.size(), 1u);
    EXPECT_TRUE(attempts.results.empty()) << "no answer yet";

    held.answer(true);
    EXPECT_FALSE(button->isOpening());
    EXPECT_TRUE(button->isEnabled());
    ASSERT_EQ(attempts.results.size(), 1u);
    EXPECT_EQ(attempts.results[0].second, Result::accepted);
    EXPECT_EQ(button->urlFailureAlert(), nullptr);
    EXPECT_EQ(button->mailFailureSheet(), nullptr);

    // Refused: the alert tells the user, and the button is ready again.
    button->click();
    held.answer(false);
    // One result from the accepted attempt and one from this refusal. A result reported twice
    // would make it three.
    ASSERT_EQ(attempts.results.size(), 2u);
    EXPECT_EQ(attempts.results[1].second, Result::rejected);
    ASSERT_NE(button->urlFailureAlert(), nullptr);
    EXPECT_EQ(button->urlFailureAlert()->text(), "Unable to Open");
    EXPECT_TRUE(button->isEnabled());
    // Dismisses the alert before the third attempt begins.
    button->urlFailureAlert()->reject();

    // An answer that comes after the button is gone does nothing.
    button->click();
    // Takes the waiting callback directly, since HeldOpener::answer would call it while the button
    // still exists. The first two were erased when answered, so the last entry belongs to the
    // third click.
    auto late = held.answers.back();
    button.reset();
    late(true);
    QCoreApplication::processEvents();
    // Still the two from before: the third attempt was started but must never report, as its
    // button no longer exists to do so.
    EXPECT_EQ(attempts.results.size(), 2u);
}

// Covers the two kinds of action that yield no URL: a web address without a scheme and a mail
// whose recipient is not an address. Both count as attempts with a start and a result, yet the
// opener is never called.
TEST(SupportViews, AnActionWithoutAURLIsInvalidAtOnceAndNeverReachesTheSystem) {
    qttest::offscreenApplication();
    HeldOpener held;
    Attempts attempts;
    std::unique_ptr<SupportActionButton> web(
        supportViewsButton(SupportAction::openURL("velmark.org/orvanta"), attempts, held));
    web->click();
    // Nothing is answered and no events are processed between the click and these checks, so the
    // invalid result has to arrive within the click itself.
    EXPECT_TRUE(held.urls.empty());
    ASSERT_EQ(attempts.started.size(), 1u);
    ASSERT_EQ(attempts.results.size(), 1u);
    EXPECT_EQ(attempts.results[0].second, Result::invalid);
    EXPECT_NE(web->urlFailureAlert(), nullptr);
    EXPECT_TRUE(web->isEnabled());

    const auto draft = fennory::SupportMailDraft("not an address", "Support", "\n\nbody");
    // Shares the recorder with the web button, whose entries come first. That is why the check
    // below reads the last result.
    std::unique_ptr<SupportActionButton> mail(
        supportViewsButton(SupportAction::email(draft), attempts, held));
    mail->click();
    EXPECT_TRUE(held.urls.empty());
    EXPECT_EQ(attempts.results.back().second, Result::invalid);
    ASSERT_NE(mail->mailFailureSheet(), nullptr);
    // supportViewsButton was called without a contact address here, and the sheet then leaves the
    // website button out instead of disabling it.
    EXPECT_EQ(mail->mailFailureSheet()->websiteButton(), nullptr) << "no contact page given";
}

// Follows the mail fallback from the refused link through both copy buttons and the website button
// to closing the sheet and failing once more. One clipboard and one recorder serve the whole walk,
// so each check relies on the steps before it.
TEST(SupportViews, ARefusedMailOffersToCopyTheAddressAndTheDetailsAndTheWebsite) {
    qttest::offscreenApplication();
    HeldOpener held;
    Attempts attempts;
    const auto content = supportViewsContent();
    // The draft is optional and is unwrapped unchecked, which holds because the shared content has
    // a usable mail address. It is kept so that the shown and the copied text can be compared with
    // it.
    const auto draft = *content.mailDraft(fennory::SupportDiagnostics{.systemName = "Debian GNU/Linux 12"});
    std::unique_ptr<SupportActionButton> button(
        supportViewsButton(SupportAction::email(draft), attempts, held, "https://velmark.org/contact"));
    button->click();
    ASSERT_EQ(held.urls.size(), 1u);
    // Spaces are written as %20 and line breaks as %0A, so the body's two leading line breaks
    // become %0A%0A. Only the start is compared, as the facts follow.
    EXPECT_TRUE(
        held.urls[0].starts_with("mailto:support@velmark.org?subject=Support%20for%20Orvantis&body=%0A%0A"));
    held.answer(false);
    auto* sheet = button->mailFailureSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowTitle(), "Unable to Open");
    EXPECT_EQ(sheet->findChild<QLabel*>("recipient")->text(), "support@velmark.org");
    // The shown text wraps technical values in the direction marks U+202A and U+202C. With these
    // removed it must equal the draft exactly.
    EXPECT_EQ(
        sheet->findChild<QLabel*>("body")->text().remove(QChar(0x202A)).remove(QChar(0x202C)).toStdString(),
        draft.body);
    EXPECT_GE(sheet->minimumWidth(), 360);
    EXPECT_EQ(sheet->sizeHint(), QSize(440, 520));

    auto* clipboard = QGuiApplication::clipboard();
    QTest::mouseClick(sheet->copyEmailButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), "support@velmark.org");
    EXPECT_TRUE(sheet->copiedEmail());
    EXPECT_EQ(sheet->copyEmailButton()->accessibleDescription(), "Copied");
    // Each copy button has its own state, and its accessible description follows that state.
    // Copying the address must therefore leave the other button unmarked.
    EXPECT_FALSE(sheet->copiedDiagnostics());
    EXPECT_EQ(sheet->copyDiagnosticsButton()->accessibleDescription(), "");
    QTest::mouseClick(sheet->copyDiagnosticsButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text().toStdString(), draft.body)
        << "the whole body, its empty first lines included";
    EXPECT_TRUE(sheet->copiedEmail()) << "copying one keeps the other's check";
    QTest::mouseClick(sheet->copyDiagnosticsButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text().toStdString(), draft.body);

    // The website from the sheet is an attempt of its own; refused, its alert stands over the sheet.
    auto* website = sheet->websiteButton();
    ASSERT_NE(website, nullptr);
    website->click();
    EXPECT_EQ(held.urls.back(), "https://velmark.org/contact");
    // The sheet's website button reports to the same recorder as the button that opened the sheet:
    // entry 0 is the mail, entry 1 the website.
    ASSERT_EQ(attempts.started.size(), 2u);
    EXPECT_EQ(attempts.started[1], SupportAction::openURL("https://velmark.org/contact"));
    held.answer(false);
    EXPECT_EQ(attempts.results.back(),
              std::make_pair(SupportAction::openURL("https://velmark.org/contact"), Result::rejected));
    ASSERT_NE(website->urlFailureAlert(), nullptr);
    EXPECT_EQ(website->urlFailureAlert()->parentWidget(), sheet);
    EXPECT_TRUE(sheet->isVisible()) << "the sheet stays whatever the website did";
    website->urlFailureAlert()->reject();

    // The macro has to expand to a plain string literal, since QStringLiteral works on literals
    // only. The folder is created along with its parents, and a folder that already exists is
    // fine. The picture is there to be looked at; no check depends on it.
    const QString folder = QStringLiteral(GLIMMORY_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);
    sheet->grab().save(folder + "/support-mail-failure.png");

    // Closed, and a new failure presents a fresh sheet with nothing copied.
    sheet->closeButton()->click();
    // Lets the closing finish before the next failure asks for a sheet.
    QCoreApplication::processEvents();
    button->click();
    held.answer(false);
    ASSERT_NE(button->mailFailureSheet(), nullptr);
    EXPECT_FALSE(button->mailFailureSheet()->copiedEmail());
    EXPECT_FALSE(button->mailFailureSheet()->copiedDiagnostics());
}

TEST(SupportViews, LabelsAndHeaderShowTheirTextsAndKeepVersionsLeftToRight) {
    qttest::offscreenApplication();
    SupportRowLabel noSubtitle("Title", std::string(), "globe", Qt::blue, 28, SupportRowAccessory::none);
    // A part that is not wanted is never created, so its accessor gives null. Callers must test
    // for that before using the label.
    EXPECT_EQ(noSubtitle.subtitleLabel(), nullptr);
    EXPECT_EQ(noSubtitle.accessoryLabel(), nullptr);
    EXPECT_GE(noSubtitle.minimumHeight(), 32);
    SupportRowLabel spaceSubtitle("Title", std::string(" "), "globe", Qt::blue, 28,
                                  SupportRowAccessory::forward);
    ASSERT_NE(spaceSubtitle.subtitleLabel(), nullptr) << "a subtitle of one space is shown";
    EXPECT_GE(spaceSubtitle.symbol()->minimumWidth(), 28);

    // Child widgets take their direction from the parent unless they set their own, so a
    // right-to-left parent shows that the version label sets it. The parent is declared before the
    // header so that it is destroyed after it; otherwise its destructor would try to delete the
    // header, which lives on the stack.
    QWidget rightToLeft;
    rightToLeft.setLayoutDirection(Qt::RightToLeft);
    AppIdentityHeader header(fennory::AppIdentity("Orvantis", "", "57"),
                             fennory::SupportCopy::builtIn("Orvantis", "en"), true, new QLabel("icon"),
                             &rightToLeft);
    EXPECT_EQ(header.versionLabel()->text(), "vUnknown (57)");
    EXPECT_EQ(header.versionLabel()->layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(header.accessibleName(), "Orvantis, vUnknown (57)");
    EXPECT_TRUE(header.nameLabel()->wordWrap());
}

// Technical values (versions, the kernel, the model) are written left to right; in an Arabic
// sheet they keep their own order inside the right-to-left lines around them.
TEST(SupportViews, TechnicalValuesKeepTheirOrderInARightToLeftSheet) {
    qttest::offscreenApplication();
    auto content = supportViewsContent();
    // Only the captions become Arabic while the values stay Latin, which gives lines that mix both
    // directions.
    content.copy.mail.kernelLabel = "النواة";
    content.copy.mail.systemLabel = "النظام";
    const auto draft = *content.mailDraft(fennory::SupportDiagnostics{.systemName = "Debian GNU/Linux 12",
                                                                      .kernelRelease = "6.18.44-fc-v2771"});
    SupportMailFailureSheet sheet(draft, content.copy, std::nullopt, {}, {}, {});
    sheet.setLayoutDirection(Qt::RightToLeft);
    sheet.show();
    QCoreApplication::processEvents();
    auto* body = sheet.findChild<QLabel*>("body");
    ASSERT_NE(body, nullptr);
    QString kernelLine;
    // Picks out the line with the release. The assertion after the loop matters, because searching
    // an empty line later would give -1 for each piece.
    for (const auto& line : body->text().split('\n')) {
        if (line.contains("6.18.44")) kernelLine = line;
    }
    ASSERT_FALSE(kernelLine.isEmpty());
    // The line laid out as the label lays it out: in the widget's direction.
    QTextLayout layout(kernelLine, body->font());
    QTextOption option;
    option.setTextDirection(body->layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Far wider than the text, so nothing wraps and all the measured positions lie on this one
    // line.
    line.setLineWidth(10000);
    layout.endLayout();
    // Positions inside the runs, not at their edges, where a cursor may stand on either side.
    const auto x = [&](const char* piece) {
        return line.cursorToX(kernelLine.indexOf(QString::fromUtf8(piece)) + 1);
    };
    // Reading from the left, x must grow from 6.18.44 to fc-v2771 to the caption. Without the
    // marks, digits that follow Arabic letters and the Latin part after them form separate runs,
    // and a right-to-left line would place those two the other way round.
    EXPECT_LT(x("6.18.44"), x("fc-v2771")) << "the release reads as written";
    EXPECT_LT(x("fc-v2771"), x("النواة")) << "the caption stands on the right";
    QString plain = body->text();
    plain.remove(QChar(0x202A)).remove(QChar(0x202C));
    EXPECT_EQ(plain.toStdString(), draft.body) << "nothing but direction marks is added";
    QTest::mouseClick(sheet.copyDiagnosticsButton(), Qt::LeftButton);
    // The marks serve the display only. The copied text is the draft itself, so they do not travel
    // into a mail.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), draft.body) << "copied without marks";
    const QString folder = QStringLiteral(GLIMMORY_SCREENSHOT_FOLDER);
    QDir().mkpath(folder);
    sheet.grab().save(folder + "/support-mail-failure-ar.png");
}

// The copy buttons' mark is a picture wherever the desktop has no icon for it: the symbol font
// a desktop has may lack the glyph and draw an empty box.
TEST(SupportViews, TheCopyMarkIsDrawnWithOrWithoutAnIconTheme) {
    qttest::offscreenApplication();
    // The icon theme belongs to the whole process, so the name found here is put back at the end
    // for the tests that follow.
    const QString theme = QIcon::themeName();
    for (const QString& name : {QString("no-such-theme"), QString("Adwaita")}) {
        // Set before the sheet is built, so that its marks are made under this theme.
        QIcon::setThemeName(name);
        const auto content = supportViewsContent();
        const auto draft = *content.mailDraft({});
        SupportMailFailureSheet sheet(draft, content.copy, std::nullopt, {}, {}, {});
        for (auto* button : {sheet.copyEmailButton(), sheet.copyDiagnosticsButton()}) {
            auto* mark = button->findChild<QLabel*>("supportSymbol");
            ASSERT_NE(mark, nullptr);
            // An empty text means no glyph from a font is used, and the pixmap check after it
            // means there is a picture in its place. Either one alone would let a blank mark pass.
            EXPECT_TRUE(mark->text().isEmpty()) << name.toStdString() << ": " << mark->text().toStdString();
            EXPECT_FALSE(mark->pixmap().isNull()) << name.toStdString();
        }
    }
    QIcon::setThemeName(theme);
}

}  // namespace
