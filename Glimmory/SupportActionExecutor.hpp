#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "Fennory/SupportAction.hpp"
#include "Fennory/SupportActionResult.hpp"

namespace glimmory {

// Hands a URL to the system and answers, later and on any thread, whether the system took it.
using SupportOpener = std::function<void(std::string url, std::function<void(bool accepted)> answer)>;

// The desktop's own opener through Qt, for hosts that bring none.
SupportOpener desktopSupportOpener();

// The URL an action opens: a prepared e-mail as its "mailto" URL, a web address as it is when it
// has a scheme; none otherwise.
std::optional<std::string> supportActionURL(const fennory::SupportAction& action);

// Forms the action's URL and hands it to `opener`. Without a URL, `finish` gets `invalid` at once,
// inside this call. Otherwise `finish` gets `accepted` or `rejected` on the GUI thread once the
// opener answers, and only while `context` still exists; a second answer is ignored.
void openSupportAction(const fennory::SupportAction& action, const SupportOpener& opener, QObject* context,
                       std::function<void(fennory::SupportActionResult)> finish);

}  // namespace glimmory
