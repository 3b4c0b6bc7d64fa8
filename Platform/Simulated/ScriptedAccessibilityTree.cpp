/*
 * Answers accessibility questions from maps keyed by object path. Most methods go through `ask`,
 * which logs the timeout, runs the hook, and yields either an error or a pointer to the node, from
 * which the method takes the one field it needs. `enable` and `relative` log the timeout
 * themselves and don't use up scripted failures. Since the hook may edit the maps, nothing is
 * looked up before it has run.
 */
#include "Platform/Simulated/ScriptedAccessibilityTree.hpp"

namespace platform {

// A scripted failure wins over the lookup, so a path without a node can still answer with a chosen
// error first. With two failures listed for a path, the first two questions get them in order and
// the third reaches the node.
AccessibilityResult<ScriptedAccessibilityTree::Node*> ScriptedAccessibilityTree::ask(
    const AccessibleObject& object, double timeout) {
    timeouts.push_back(timeout);
    // Runs ahead of both lookups, so a node or failure it adds or removes already counts for this
    // question.
    if (beforeQuestion) beforeQuestion(object.path);
    if (auto failing = failures.find(object.path); failing != failures.end() && !failing->second.empty()) {
        const auto error = failing->second.front();
        failing->second.erase(failing->second.begin());
        return std::unexpected(error);
    }
    const auto found = nodes.find(object.path);
    if (found == nodes.end()) return std::unexpected(AccessibilityError::invalidElement);
    // Points into the map itself; `std::map` keeps the address valid while other nodes come and
    // go, until this one is erased.
    return &found->second;
}

AccessibilityError ScriptedAccessibilityTree::enable(const AccessibleObject& application, double timeout) {
    timeouts.push_back(timeout);
    ++enables;
    (void)application;
    return enableAnswer;
}

AccessibilityResult<AccessibleRecord> ScriptedAccessibilityTree::attributes(const AccessibleObject& object,
                                                                            double timeout) {
    auto node = ask(object, timeout);
    if (!node) return std::unexpected(node.error());
    return (*node)->record;
}

AccessibilityResult<int> ScriptedAccessibilityTree::childCount(const AccessibleObject& object,
                                                               double timeout) {
    auto node = ask(object, timeout);
    if (!node) return std::unexpected(node.error());
    // The claim replaces the real count: two children with a claim of 5 answer 5.
    return (*node)->claimedChildCount.value_or(static_cast<int>((*node)->children.size()));
}

AccessibilityResult<std::vector<AccessibleObject>> ScriptedAccessibilityTree::children(
    const AccessibleObject& object, int count, double timeout) {
    auto node = ask(object, timeout);
    if (!node) return std::unexpected(node.error());
    std::vector<AccessibleObject> result;
    for (const auto& child : (*node)->children) {
        // Tested before adding, so a count of zero or less gives an empty list.
        if (static_cast<int>(result.size()) >= count) break;
        result.push_back(ScriptedAccessibilityTree::object(child));
    }
    // A node that claims more children than it has answers with as many as were asked for.
    for (int index = static_cast<int>(result.size()); index < count && (*node)->claimedChildCount; ++index) {
        // Numbering continues after the real children: with two of them, a claim set and a count
        // of 4, the result ends in "/filler2" and "/filler3". Only the presence of a claim matters
        // here, not its size.
        result.push_back(ScriptedAccessibilityTree::object(object.path + "/filler" + std::to_string(index)));
    }
    return result;
}

AccessibilityResult<AccessibleObject> ScriptedAccessibilityTree::relative(const AccessibleObject& object,
                                                                          AccessibleRelative relative,
                                                                          double timeout) {
    timeouts.push_back(timeout);
    if (beforeQuestion) beforeQuestion(object.path);
    // An application is addressed as "pid:" plus its process number: "pid:42" looks up key 42 in
    // `applications`. The rest must begin with a number, since `std::stoi` throws otherwise.
    if (object.path.starts_with("pid:")) {
        const auto found = applications.find(std::stoi(object.path.substr(4)));
        if (found == applications.end()) return std::unexpected(AccessibilityError::noValue);
        const auto& application = found->second;
        // The last branch covers every other relative, parent included, and ends as `noValue`. It
        // is a temporary, so the whole expression is a copy that the reference keeps alive.
        const auto& answer = relative == AccessibleRelative::focusedWindow    ? application.focusedWindow
                             : relative == AccessibleRelative::mainWindow     ? application.mainWindow
                             : relative == AccessibleRelative::focusedElement ? application.focusedElement
                                                                              : std::optional<std::string>{};
        if (!answer) return std::unexpected(AccessibilityError::noValue);
        return ScriptedAccessibilityTree::object(*answer);
    }
    if (relative != AccessibleRelative::parent) return std::unexpected(AccessibilityError::noValue);
    if (!nodes.contains(object.path)) return std::unexpected(AccessibilityError::invalidElement);
    // Nodes don't store their parent, so the child lists are searched in path order; if two nodes
    // list the same child, the one whose path sorts first is the answer. A root falls through to
    // `noValue`.
    for (const auto& [path, node] : nodes) {
        for (const auto& child : node.children) {
            if (child == object.path) return ScriptedAccessibilityTree::object(path);
        }
    }
    return std::unexpected(AccessibilityError::noValue);
}

AccessibilityResult<std::optional<std::vector<AccessibleObject>>> ScriptedAccessibilityTree::shownDocuments(
    const AccessibleObject& window, double timeout) {
    auto node = ask(window, timeout);
    if (!node) return std::unexpected(node.error());
    // Success holding no list differs from success holding an empty one: the first means the
    // window names no pages itself, the second that it names zero.
    if (!(*node)->shownDocuments) return std::optional<std::vector<AccessibleObject>>{};
    std::vector<AccessibleObject> documents;
    for (const auto& path : *(*node)->shownDocuments)
        documents.push_back(ScriptedAccessibilityTree::object(path));
    return std::optional(documents);
}

AccessibilityResult<std::vector<std::string>> ScriptedAccessibilityTree::actionNames(
    const AccessibleObject& object, double timeout) {
    auto node = ask(object, timeout);
    if (!node) return std::unexpected(node.error());
    return (*node)->actions;
}

AccessibilityResult<std::int32_t> ScriptedAccessibilityTree::processOf(const AccessibleObject& object,
                                                                       double timeout) {
    auto node = ask(object, timeout);
    if (!node) return std::unexpected(node.error());
    return (*node)->owner;
}

AccessibilityError ScriptedAccessibilityTree::press(const AccessibleObject& object, double timeout) {
    auto node = ask(object, timeout);
    if (!node) return node.error();
    // Logged once the node is found, even if the scripted answer is an error; a press that fails
    // in `ask` leaves no trace. Answers in `pressAnswers` aren't used up, so repeated presses get
    // the same one.
    pressed.push_back(object.path);
    const auto answer = pressAnswers.find(object.path);
    return answer == pressAnswers.end() ? AccessibilityError::success : answer->second;
}

AccessibilityResult<bool> ScriptedAccessibilityTree::withholdsContent(const AccessibleObject& document,
                                                                      double timeout) {
    auto node = ask(document, timeout);
    if (!node) return std::unexpected(node.error());
    return (*node)->withholdsContent;
}

}  // namespace platform
