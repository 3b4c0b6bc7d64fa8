/*
 * Checks which steps follow a request for the accessibility permission. An untrusted process is
 * prompted first, settings are opened unless that prompt granted trust, and an explanation is
 * given when no settings could be opened. Recorder supplies the four callbacks and counts their
 * calls, and each table row compares the counts after one request.
 */
#include <gtest/gtest.h>

#include "Orvantis/Core/AccessibilityPermissionRequest.hpp"

namespace {

using orvanta::AccessibilityPermissionRequest;

struct Recorder {
    Recorder(bool trusted, bool promptGrants, bool settingsOpen)
        : trusted(trusted), promptGrants(promptGrants), settingsOpen(settingsOpen) {}

    // Both the starting answer of isTrusted and the state that the prompt changes.
    bool trusted;
    bool promptGrants;
    bool settingsOpen;
    int prompts = 0;
    int settingsRequests = 0;
    int explanations = 0;

    // The callbacks hold a pointer to this recorder, so it must stay in place and outlive the
    // request made from it.
    AccessibilityPermissionRequest request() {
        return AccessibilityPermissionRequest({.isTrusted = [this] { return trusted; },
                                               .showTrustPrompt =
                                                   [this] {
                                                       ++prompts;
                                                       // Trust is asked for again after the prompt: with
                                                       // false, true, true it turns true here, and the
                                                       // settings are left alone.
                                                       trusted = promptGrants;
                                                   },
                                               .openSettings =
                                                   [this] {
                                                       ++settingsRequests;
                                                       // False means that no settings opened, which is what
                                                       // leads to the explanation.
                                                       return settingsOpen;
                                                   },
                                               .explain = [this] { ++explanations; }});
    }
};

TEST(AccessibilityPermissionRequest, PromptsOnlyWhenNotTrustedAndExplainsWhereNoSettingsOpen) {
    struct Case {
        const char* name;
        bool trusted;
        bool promptGrants;
        bool settingsOpen;
        int prompts;
        int settingsRequests;
        int explanations;
    };
    const Case cases[] = {
        {"already trusted opens settings", true, false, true, 0, 1, 0},
        {"prompt grants at once", false, true, true, 1, 0, 0},
        {"prompt pending opens settings", false, false, true, 1, 1, 0},
        {"no settings known: the user is told what to switch on", true, false, false, 0, 1, 1},
        {"prompt pending and no settings known", false, false, false, 1, 1, 1},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Recorder recorder{testCase.trusted, testCase.promptGrants, testCase.settingsOpen};
        recorder.request().requestAccessibilityPermission();
        EXPECT_EQ(recorder.prompts, testCase.prompts);
        EXPECT_EQ(recorder.settingsRequests, testCase.settingsRequests);
        EXPECT_EQ(recorder.explanations, testCase.explanations);
    }
}

}  // namespace
