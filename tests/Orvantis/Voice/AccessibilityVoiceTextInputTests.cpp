// Capture and editing of a focused field over a scripted accessibility desktop, on virtual time.
#include <gtest/gtest.h>

#include "Orvantis/Voice/AccessibilityVoiceTextInputSink.hpp"
#include "Orvantis/Voice/AccessibilityVoiceTextInputTarget.hpp"
#include "Orvantis/Voice/VoiceText.hpp"
#include "Platform/Simulated/SimulatedAccessibleText.hpp"
#include "Support/VirtualLoop.hpp"

namespace orvanta {
namespace {

using platform::AccessibleRole;
using platform::TextRange;

// The process that owns the field under test; tests use the numbers above it for other programs.
constexpr int appPid = 42;

// Capture and the editing operations answer through callbacks on later turns of the loop. The
// helpers below turn that loop until the answer is there and hand it back as a plain value, so a
// test reads as a sequence of steps. The sink is declared after the desktop, the typing, the loop
// and the worker it is built from.
class AccessibilityVoiceTextInputTests : public ::testing::Test {
public:  // the case tables arrange the fixture through a reference
    testsupport::VirtualLoop virtualLoop;
    // Reads the virtual clock, so the lags a test gives a field pass only when the loop is
    // advanced.
    platform::SimulatedAccessibilityText desktop{[this] { return virtualLoop.clock.uptime(); }};
    platform::SimulatedTextTyping typing;
    // The questions run at once on the loop's thread; their answers still come on a later turn.
    base::InlineWork worker;
    AccessibilityVoiceTextInputSink sink{desktop, typing, virtualLoop.clock, worker};
    // Set in SetUp(), and replaced by tests that bring up another application; they act on the
    // field through this pointer.
    std::shared_ptr<platform::SimulatedAccessibleElement> field;

    void SetUp() override {
        desktop.frontmost = appPid;
        field = desktop.addApplicationWithField(appPid, u"0123456789");
        // Simulated key strokes land in the same field that direct edits change, so both ways in
        // can be checked on its text.
        typing.receiver = field;
    }

    // A single poll is enough, because the worker runs its questions inline and only the answer
    // waits for a later turn. No virtual time passes. A capture that stays silent fails the test
    // and is returned as targetUnavailable, so callers have only success or an issue to handle.
    VoiceTextInputSinking::Captured captureNow(bool live) {
        std::optional<VoiceTextInputSinking::Captured> captured;
        sink.capture(live, [&](VoiceTextInputSinking::Captured result) { captured = std::move(result); });
        virtualLoop.poll();
        if (!captured) ADD_FAILURE() << "the capture did not answer";
        return captured.value_or(std::unexpected(VoiceInputIssue::targetUnavailable));
    }
    // Null after a failed capture, so tests assert the target before using it. Live output is the
    // default here, while captureIssue() defaults to none.
    std::shared_ptr<AccessibilityVoiceTextInputTarget> capture(bool live = true) {
        auto captured = captureNow(live);
        if (!captured) {
            ADD_FAILURE() << "capture failed: " << voiceInputIssueCode(captured.error());
            return nullptr;
        }
        return std::static_pointer_cast<AccessibilityVoiceTextInputTarget>(*captured);
    }
    // Turns the result around: nullopt means that the capture succeeded.
    std::optional<VoiceInputIssue> captureIssue(bool live = false) {
        auto captured = captureNow(live);
        return captured ? std::nullopt : std::optional(captured.error());
    }

    // Works like captureNow(): one poll, and a missing answer counts as a failure of the test.
    VoiceTextInputTarget::FieldRead readField(AccessibilityVoiceTextInputTarget& target) {
        std::optional<VoiceTextInputTarget::FieldRead> read;
        target.readField([&](VoiceTextInputTarget::FieldRead result) { read = std::move(result); });
        virtualLoop.poll();
        if (!read) ADD_FAILURE() << "the read did not answer";
        return read.value_or(std::unexpected(VoiceInputIssue::targetUnavailable));
    }

    // Runs one operation to its end on virtual time; "ok" or the issue's code.
    template <class Operation>
    std::string run(Operation operation) {
        std::optional<VoiceStepResult> result;
        operation([&](VoiceStepResult outcome) { result = outcome; });
        // At most 20 steps of 0.1, so 2 units of virtual time. That leaves room for the lags used
        // here, such as 0.100 for a write, and still ends with "unfinished" when an operation
        // never answers.
        for (int turn = 0; turn < 20 && !result; ++turn) virtualLoop.advance(0.1);
        if (!result) return "unfinished";
        return *result ? "ok" : std::string(voiceInputIssueCode(result->error()));
    }
    // Text goes in as UTF-8, while the simulated field holds UTF-16, so the positions the tests
    // check are UTF-16 units.
    std::string preview(AccessibilityVoiceTextInputTarget& target, std::string text) {
        return run([&](auto done) { target.preview(std::move(text), done); });
    }
    std::string commit(AccessibilityVoiceTextInputTarget& target, std::string text) {
        return run([&](auto done) { target.commit(std::move(text), done); });
    }
    std::string replace(AccessibilityVoiceTextInputTarget& target, std::string text) {
        return run([&](auto done) { target.replaceField(std::move(text), done); });
    }
    std::string cancel(AccessibilityVoiceTextInputTarget& target) {
        return run([&](auto done) { target.cancel(done); });
    }
};

TEST_F(AccessibilityVoiceTextInputTests, CaptureRefusesWhatCannotTakeDictation) {
    struct Case {
        const char* name;
        std::function<void(AccessibilityVoiceTextInputTests&)> arrange;
        // The issue expected from the capture, or nullopt where it must succeed.
        std::optional<VoiceInputIssue> issue;
        bool live = false;
    };
    const Case cases[] = {
        {"an ordinary field", [](auto&) {}, std::nullopt},
        {"accessibility off, turned on", [](auto& t) { t.desktop.trusted = false; }, std::nullopt},
        {"accessibility off for good",
         [](auto& t) {
             // Lost trust alone is no obstacle, as the case above shows, because capture can turn
             // accessibility on. It fails only when that is not allowed either.
             t.desktop.trusted = false;
             t.desktop.mayTurnOn = false;
         },
         VoiceInputIssue::permissionRequired},
        {"secure entry on", [](auto& t) { t.desktop.secureInput = true; }, VoiceInputIssue::secureInput},
        {"password field", [](auto& t) { t.field->secure = true; }, VoiceInputIssue::secureInput},
        {"nothing in front", [](auto& t) { t.desktop.frontmost = std::nullopt; },
         VoiceInputIssue::targetUnavailable},
        {"this program in front", [](auto& t) { t.desktop.frontmost = t.desktop.own; },
         VoiceInputIssue::targetUnavailable},
        {"disabled", [](auto& t) { t.field->enabled = false; }, VoiceInputIssue::targetUnavailable},
        {"not editable", [](auto& t) { t.field->editable = false; }, VoiceInputIssue::targetUnavailable},
        {"text area of unknown editability with a settable value",
         [](auto& t) {
             // When the field does not say whether it is editable, its role and what can be set
             // decide. The value is still settable here, and that is enough for a text area.
             t.field->editable = std::nullopt;
             t.field->roleValue = AccessibleRole::textArea;
             t.field->selectedTextSettable = false;
         },
         std::nullopt},
        {"text area of unknown editability with nothing settable",
         [](auto& t) {
             // The same text area, but now neither the selected text nor the value can be set, so
             // there is no sign that it takes input.
             t.field->editable = std::nullopt;
             t.field->roleValue = AccessibleRole::textArea;
             t.field->selectedTextSettable = false;
             t.field->valueSettable = false;
         },
         VoiceInputIssue::targetUnavailable},
        {"button of unknown editability",
         [](auto& t) {
             // The field's settable flags are left alone, so the role is what rules it out.
             t.field->editable = std::nullopt;
             t.field->roleValue = AccessibleRole::other;
         },
         VoiceInputIssue::targetUnavailable},
        {"unreadable text", [](auto& t) { t.field->text = std::nullopt; },
         VoiceInputIssue::targetUnavailable},
        {"longest text", [](auto& t) { t.field->text = std::u16string(1048576, u'a'); }, std::nullopt},
        {"text too long",
         [](auto& t) {
             // One unit over the limit; the case before it holds exactly 1048576 units and passes.
             t.field->text = std::u16string(1048577, u'a');
             // A caret at the start is valid for a text of any length, so only the length can be
             // the reason for the refusal.
             t.field->selection = TextRange{0, 0};
         },
         VoiceInputIssue::targetUnavailable},
        {"selection splits a surrogate pair",
         [](auto& t) {
             // In UTF-16 this is four units: a, the two halves of the emoji, and b. A range of two
             // units from 0 ends between the halves.
             t.field->text = u"a\U0001F600b";
             t.field->selection = TextRange{0, 2};
         },
         VoiceInputIssue::targetUnavailable},
        {"selection past the end",
         [](auto& t) {
             // The text has 10 units and this range ends at 8 + 3 = 11.
             t.field->selection = TextRange{8, 3};
         },
         VoiceInputIssue::targetUnavailable},
        {"live output over a selected tab",
         [](auto& t) {
             // The next case repeats this arrangement without live output and succeeds, so the tab
             // matters only for live output.
             t.field->text = u"a\tb";
             t.field->selection = TextRange{0, 3};
         },
         VoiceInputIssue::liveUnavailable, true},
        {"a selected tab without live output",
         [](auto& t) {
             t.field->text = u"a\tb";
             t.field->selection = TextRange{0, 3};
         },
         std::nullopt},
        {"live output where the selection cannot be moved",
         [](auto& t) { t.field->selectedRangeSettable = false; }, VoiceInputIssue::liveUnavailable, true},
    };
    for (const auto& testCase : cases) {
        // Each case starts from the same desktop, since what an earlier one arranged would
        // otherwise stay. mayTurnOn is not put back, so a case that relies on accessibility being
        // turned on has to stand before the one that clears it.
        desktop.trusted = true;
        desktop.secureInput = false;
        desktop.frontmost = appPid;
        desktop.applications.clear();
        // A new field drops every flag, text and selection the case before it changed.
        field = desktop.addApplicationWithField(appPid, u"0123456789");
        testCase.arrange(*this);
        EXPECT_EQ(captureIssue(testCase.live), testCase.issue) << testCase.name;
    }
}

TEST_F(AccessibilityVoiceTextInputTests, FocusIsFoundThroughTheDesktopOrTheWindowInTheSameProcess) {
    auto application = desktop.applications.front();
    // The application names no focused element, so capture has to look elsewhere, first at the
    // desktop's own answer.
    application->focused = nullptr;
    desktop.desktop = desktop.makeElement();
    desktop.desktop->focused = field;
    EXPECT_EQ(captureIssue(), std::nullopt);

    auto elsewhere = desktop.makeElement();
    // Process 43 while 42 is in front: a focus that belongs to another process is reported as a
    // change of target and not used.
    elsewhere->pid = appPid + 1;
    desktop.desktop->focused = elsewhere;
    EXPECT_EQ(captureIssue(), VoiceInputIssue::targetChanged);

    // With no answer from the application or the desktop, the focused element of the application's
    // window is the remaining way.
    desktop.desktop->focused = nullptr;
    auto window = desktop.makeElement();
    window->focused = field;
    application->window = window;
    EXPECT_EQ(captureIssue(), std::nullopt);
}

TEST_F(AccessibilityVoiceTextInputTests, HintsAndEditorPlaceholdersReadAsEmpty) {
    field->text = u"Type a message";
    // The field reports no characters although it shows text, which marks that text as a hint.
    field->characterCount = 0;
    field->selection = TextRange{0, 0};
    auto target = capture(false);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->state().text, u"");

    // A rich-text editor whose only child is its placeholder paragraph.
    field->characterCount = std::nullopt;
    // The character count is gone now, so the placeholder has to be recognized by the classes and
    // the child elements instead.
    field->classes = std::vector<std::string>{"ProseMirror"};
    auto paragraph = desktop.makeElement();
    paragraph->roleValue = AccessibleRole::group;
    paragraph->classes = std::vector<std::string>{"placeholder"};
    auto words = desktop.makeElement();
    words->roleValue = AccessibleRole::staticText;
    // These words are what the field's value is compared with; they sit two levels down, inside
    // the placeholder paragraph.
    words->text = u"Write here";
    paragraph->childElements = std::vector<std::shared_ptr<platform::AccessibleElement>>{words};
    field->childElements = std::vector<std::shared_ptr<platform::AccessibleElement>>{paragraph};
    struct Case {
        std::u16string value;
        TextRange selection;
        std::u16string read;
    };
    // The value counts as empty only if it matches the placeholder's words, with or without a
    // final line feed, and the caret is at 0. With the caret at 3 the same words are taken as the
    // user's text, and "Written" does not match.
    const Case cases[] = {
        {u"Write here", {0, 0}, u""},
        {u"Write here\n", {0, 0}, u""},
        {u"Write here", {3, 0}, u"Write here"},
        {u"Written", {0, 0}, u"Written"},
    };
    for (const auto& testCase : cases) {
        field->text = testCase.value;
        field->selection = testCase.selection;
        field->textReads = 0;
        auto read = capture(false);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->state().text, testCase.read);
    }
    // The editor caught mid-update: the second read wins.
    field->text = u"Write here";
    field->selection = TextRange{0, 0};
    field->textReads = 0;
    // The first read finds the placeholder's words, which alone would count as empty. A later read
    // finds the letter just typed, and that must be the result.
    field->laterText = u"W";
    field->selection = TextRange{0, 0};
    auto updating = capture(false);
    ASSERT_TRUE(updating);
    EXPECT_EQ(updating->state().text, u"W");
}

TEST_F(AccessibilityVoiceTextInputTests, PreviewCommitAndCancelEditOnlyTheDifferingPart) {
    // The caret is at the end of the ten digits, so previews are added after them.
    field->selection = TextRange{10, 0};
    auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(preview(*target, "hello"), "ok");
    EXPECT_EQ(preview(*target, "help"), "ok");
    EXPECT_EQ(*field->text, u"0123456789help");
    // "hello" and "help" share "hel", so only "lo" is selected and replaced by "p".
    EXPECT_EQ(field->writes.back(), u"p");
    EXPECT_EQ(preview(*target, "help"), "ok");
    // Showing the same text again writes nothing: the two writes are those of "hello" and "help".
    EXPECT_EQ(field->writes.size(), 2u);
    // While a preview stands in the field its text is not only the user's, and reading it is
    // refused.
    EXPECT_EQ(readField(*target).error(), VoiceInputIssue::fieldUnavailable);

    EXPECT_EQ(commit(*target, "help me"), "ok");
    EXPECT_EQ(*field->text, u"0123456789help me");
    // The caret ends behind the new text: 10 digits plus the 7 units of "help me".
    EXPECT_EQ(field->selection, (TextRange{17, 0}));
    EXPECT_EQ(commit(*target, "again"), "VOICE_INPUT_SESSION_CLOSED");
    // A commit is final, so a later cancel reports a failure and does not claim to have taken the
    // text out.
    EXPECT_EQ(cancel(*target), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    // A field edited directly never asks for the keyboard: on Wayland the desktop's consent
    // dialog would come up and take the focus from the field.
    EXPECT_EQ(typing.permissionAsks, 0u);
}

TEST_F(AccessibilityVoiceTextInputTests, CancelPutsBackTheSelectedTextAndSelectsItAgain) {
    field->text = u"0123456789xyz";
    // Three units from 10, which covers "xyz"; the preview takes their place.
    field->selection = TextRange{10, 3};
    auto target = capture();
    ASSERT_TRUE(target);
    // With no preview shown there is nothing to take back, so cancel succeeds without a write.
    EXPECT_EQ(cancel(*target), "ok");
    EXPECT_TRUE(field->writes.empty());
    // The target is still usable after that first cancel.
    EXPECT_EQ(preview(*target, "hello"), "ok");
    EXPECT_EQ(*field->text, u"0123456789hello");
    EXPECT_EQ(cancel(*target), "ok");
    EXPECT_EQ(*field->text, u"0123456789xyz");
    EXPECT_EQ(field->selection, (TextRange{10, 3}));
    // Once the preview is out again, the field can be read as before.
    EXPECT_EQ(readField(*target), "0123456789xyz");
}

TEST_F(AccessibilityVoiceTextInputTests, ReplacementWorksInUtf16UnitsWithEmojiAndCombiningMarks) {
    field->text = u"caf\u00E9 \U0001F600!";
    field->selection = TextRange{0, 0};
    auto target = capture(false);
    ASSERT_TRUE(target);
    ASSERT_EQ(readField(*target), "caf\u00E9 \U0001F600!");
    EXPECT_EQ(replace(*target, "cafe\u0301 \U0001F601!"), "ok");
    EXPECT_EQ(*field->text, u"cafe\u0301 \U0001F601!");
    // Only the changed middle was written: the accented letter, the space and the emoji.
    EXPECT_EQ(field->writes, std::vector<std::u16string>{u"e\u0301 \U0001F601"});
    // The shared start "caf" has 3 units. The written part has 5: the e, its combining accent, the
    // space and the two halves of the emoji. The caret follows them at 8, in front of the
    // unchanged exclamation mark.
    EXPECT_EQ(field->selection, (TextRange{8, 0}));
}

TEST_F(AccessibilityVoiceTextInputTests, ReadbackWaitsForALaggingFieldAndGivesUpOnARejectedWrite) {
    // The write shows only after this delay, so a single check right after writing would wrongly
    // call it a failure.
    field->writeLag = 0.100;
    auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(preview(*target, "late"), "ok");
    EXPECT_EQ(*field->text, u"0123456789late");

    // From here on the field drops what is written, so no amount of waiting confirms the text.
    field->ignoresWrites = true;
    EXPECT_EQ(preview(*target, "later"), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_TRUE(target->isUncertain());
    // Once in doubt, the target refuses further previews, cancel and commit with the same code,
    // because it no longer knows what the field holds.
    EXPECT_EQ(preview(*target, "x"), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(cancel(*target), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(commit(*target, "x"), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    // A commit ends the session even when it could not be confirmed.
    EXPECT_TRUE(target->isCommitted());
    EXPECT_EQ(readField(*target).error(), VoiceInputIssue::fieldUnavailable);
}

// A preview the field took but did not show as planned comes out again, so the user's text is
// exactly as before it; the field is then known, and the session can still take its preview back.
TEST_F(AccessibilityVoiceTextInputTests, AnUnconfirmedPreviewIsTakenOutAgain) {
    // Characters that take several UTF-16 units: a plain emoji with 2, a flag with 4, a hand with
    // a skin tone with 4, and a family held together by joiners with 8.
    const char16_t* const failing[] = {u"hello \U0001F600", u"hello \U0001F1EB\U0001F1F7",
                                       u"hello \U0001F44D\U0001F3FD",
                                       u"hello \U0001F468\u200D\U0001F469\u200D\U0001F467"};
    for (const auto* text : failing) {
        // Text and selection are put back for every round, and a new capture starts a new session.
        field->text = u"0123456789";
        field->selection = TextRange{10, 0};
        auto target = capture();
        ASSERT_TRUE(target);
        ASSERT_EQ(preview(*target, "hello"), "ok");
        // One wrong caret spoils the check of the coming preview but leaves the step that takes it
        // out undisturbed.
        field->misplacedCarets = 1;
        EXPECT_EQ(preview(*target, toUtf8(text)), "VOICE_INPUT_INSERTION_UNCONFIRMED");
        // The field returns to the last confirmed preview, not to the text before the session. Its
        // caret belongs at 10 + 5 = 15.
        EXPECT_EQ(*field->text, u"0123456789hello");
        EXPECT_EQ(field->selection, (TextRange{15, 0}));
        EXPECT_FALSE(target->isUncertain());
        EXPECT_EQ(cancel(*target), "ok");
        EXPECT_EQ(*field->text, u"0123456789");
    }
    // A field that cannot be put back leaves the target in doubt.
    field->text = u"0123456789";
    field->selection = TextRange{10, 0};
    auto target = capture();
    ASSERT_TRUE(target);
    // Two wrong carets, so that the attempt to take the preview out cannot be confirmed either.
    field->misplacedCarets = 2;
    EXPECT_EQ(preview(*target, "\U0001F600"), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_TRUE(target->isUncertain());
}

TEST_F(AccessibilityVoiceTextInputTests, ASelectionThatNeverArrivesMeansNoLiveOutput) {
    field->selection = TextRange{10, 0};
    auto target = capture();
    ASSERT_TRUE(target);
    ASSERT_EQ(preview(*target, "hello"), "ok");
    // A short delay is waited out. The 0.200 further down is too long, so the limit for a
    // selection lies between the two.
    field->selectionLag = 0.050;
    EXPECT_EQ(preview(*target, "help"), "ok");
    field->selectionLag = 0.200;
    EXPECT_EQ(preview(*target, "hex"), "VOICE_INPUT_LIVE_UNAVAILABLE");
    // The attempt fails at selecting the part to replace, before anything is written, so the
    // field's text is still known.
    EXPECT_FALSE(target->isUncertain());
}

TEST_F(AccessibilityVoiceTextInputTests, ChangesUnderTheSessionAreNeverTypedOver) {
    auto target = capture();
    ASSERT_TRUE(target);
    // Stands for an edit from outside the session: the text grows to 11 units and the caret moves
    // behind it.
    field->text = *field->text + u"!";
    field->selection = TextRange{11, 0};
    EXPECT_EQ(readField(*target).error(), VoiceInputIssue::targetChanged);
    EXPECT_EQ(preview(*target, "x"), "VOICE_INPUT_TARGET_CHANGED");
    // The same outside change has a code of its own when the whole field was to be replaced.
    EXPECT_EQ(replace(*target, "x"), "VOICE_INPUT_FIELD_CHANGED");
    EXPECT_TRUE(field->writes.empty());

    auto other = desktop.addApplicationWithField(appPid + 1);
    // `field` now means the one in the third application, which is the capture target from here
    // on; `other` belongs to the second.
    field = desktop.addApplicationWithField(appPid + 2);
    desktop.frontmost = appPid + 2;
    auto moved = capture();
    ASSERT_TRUE(moved);
    auto sibling = desktop.makeElement();
    sibling->pid = appPid + 2;
    // The last application added is the one in front. Its focus moves to another element of the
    // same process, so comparing process ids alone would miss it.
    desktop.applications.back()->focused = sibling;
    EXPECT_EQ(preview(*moved, "x"), "VOICE_INPUT_TARGET_CHANGED");
    // Now another application is in front as well; a preview must reach neither its field nor the
    // captured one.
    desktop.frontmost = appPid + 1;
    EXPECT_EQ(preview(*moved, "x"), "VOICE_INPUT_TARGET_CHANGED");
    EXPECT_TRUE(field->writes.empty());
    EXPECT_TRUE(other->writes.empty());
}

TEST_F(AccessibilityVoiceTextInputTests, AFieldHoldingAControlCharacterCannotBeRead) {
    field->text = u"bell\u0007";
    field->selection = TextRange{5, 0};
    auto target = capture(false);
    // The capture itself succeeds; the control character matters only when the text is to be
    // handed out.
    ASSERT_TRUE(target);
    EXPECT_EQ(readField(*target).error(), VoiceInputIssue::invalidPayload);
}

TEST_F(AccessibilityVoiceTextInputTests, KeyStrokesCarryTwentyUnitsAndNeverSplitAPair) {
    using Strokes = std::vector<AccessibilityVoiceTextInputTarget::KeyStroke>;
    // 45 units make strokes of 20, 20 and 5.
    const std::u16string plain(45, u'a');
    const auto strokes = AccessibilityVoiceTextInputTarget::makeKeyStrokes(plain, false);
    ASSERT_EQ(strokes.size(), 3u);
    EXPECT_EQ(strokes[0]->size(), 20u);
    EXPECT_EQ(strokes[2]->size(), 5u);

    // The emoji takes units 19 and 20, across the border at 20. The first stroke therefore stops
    // at 19, the second takes the pair and 18 letters, and 6 letters are left for the third.
    const std::u16string paired = std::u16string(19, u'a') + u"\U0001F600" + std::u16string(24, u'b');
    const auto split = AccessibilityVoiceTextInputTarget::makeKeyStrokes(paired, false);
    ASSERT_EQ(split.size(), 3u);
    EXPECT_EQ(split[0]->size(), 19u);
    EXPECT_EQ(split[1]->size(), 20u);
    EXPECT_EQ(split[2]->size(), 6u);

    // With no text to type, the flag decides between a single stroke without text and no stroke at
    // all. The typing test sees such a stroke when a preview only gets shorter.
    EXPECT_EQ(AccessibilityVoiceTextInputTarget::makeKeyStrokes(u"", true), (Strokes{std::nullopt}));
    EXPECT_TRUE(AccessibilityVoiceTextInputTarget::makeKeyStrokes(u"", false).empty());
}

TEST_F(AccessibilityVoiceTextInputTests, TypingIsTheWayInWhereTheFieldCannotBeEditedDirectly) {
    // Direct replacement of the selected text is ruled out, which leaves the keyboard.
    field->selectedTextSettable = false;
    field->selection = TextRange{10, 0};
    auto target = capture();
    ASSERT_TRUE(target);
    EXPECT_EQ(preview(*target, std::string(45, 'a')), "ok");
    EXPECT_EQ(typing.strokes.size(), 3u);
    // Unlike a direct edit, typing does ask for permission.
    EXPECT_GT(typing.permissionAsks, 0u);
    EXPECT_EQ(preview(*target, std::string(43, 'a')), "ok");
    // The 43 letters are already there, so the last two are selected and removed by a stroke that
    // carries no text.
    EXPECT_EQ(typing.strokes.back(), std::nullopt);
    EXPECT_EQ(*field->text, u"0123456789" + std::u16string(43, u'a'));

    // Line feeds cannot be typed, nor a character the keyboard's layout has no key for, even in
    // the second chunk of the new text: with nothing settable there is no way in, and not one key
    // goes out.
    const auto before = typing.strokes.size();
    EXPECT_EQ(preview(*target, std::string(43, 'a') + "\nb"), "VOICE_INPUT_TARGET_UNAVAILABLE");
    typing.untypeable = u"\u00EA";
    // After the 43 letters that stay, 26 new units remain, and the accented one is the last, in
    // the second chunk. The whole text has to be checked before the first chunk goes out, or half
    // of it would be left in the field.
    EXPECT_EQ(preview(*target, std::string(43, 'a') + std::string(25, 'b') + "\u00EA"),
              "VOICE_INPUT_TARGET_UNAVAILABLE");
    EXPECT_EQ(typing.strokes.size(), before);
    EXPECT_EQ(*field->text, u"0123456789" + std::u16string(43, u'a'));
    typing.allowed = false;
    EXPECT_EQ(replace(*target, "x"), "VOICE_INPUT_FIELD_UNAVAILABLE");
}

TEST_F(AccessibilityVoiceTextInputTests, FocusLeavingBetweenKeyStrokesStopsTypingForGood) {
    field->selectedTextSettable = false;
    auto target = capture();
    ASSERT_TRUE(target);
    // The hook runs when the first stroke is already on its way, so that stroke still goes out,
    // and the focus is found changed before the next one.
    typing.beforeStroke = [this](std::size_t stroke) {
        if (stroke == 0) desktop.applications.front()->focused = desktop.makeElement();
    };
    // The focus moves as the first chunk goes in: the second is never sent.
    EXPECT_EQ(preview(*target, std::string(30, 'a')), "VOICE_INPUT_INSERTION_UNCONFIRMED");
    EXPECT_EQ(typing.strokes.size(), 1u);
    // Part of the text was sent and can no longer be checked, so the target stays in doubt and
    // refuses to read the field.
    EXPECT_TRUE(target->isUncertain());
    EXPECT_EQ(readField(*target).error(), VoiceInputIssue::fieldUnavailable);
}

}  // namespace
}  // namespace orvanta
