#pragma once

#include <optional>
#include <vector>

#include "Fennory/AppIdentity.hpp"
#include "Fennory/SupportCopy.hpp"
#include "Fennory/SupportDiagnostics.hpp"
#include "Fennory/SupportLinks.hpp"
#include "Fennory/SupportMailDraft.hpp"
#include "Fennory/SupportRowKind.hpp"

namespace fennory {

// Everything a support section needs: who the application is, where support lives, and the texts.
struct SupportContent {
    AppIdentity identity{};
    SupportLinks links{};
    SupportCopy copy{};

    // The support e-mail to the validated address: the subject of the copy, and a body of two
    // empty lines for the user's words, the prompt, "---" and one "label: value" line each for the
    // application, its version, its build (when there is one) and the system facts that are
    // known, then the extra fields. None without a usable address.
    std::optional<SupportMailDraft> mailDraft(const SupportDiagnostics& diagnostics) const;

    // The rows of `wanted` that can be shown, in the caller's order: each kind once (a repeat is
    // dropped even when the first was not available), and a row only when its link is usable.
    std::vector<SupportRowKind> visibleRows(const std::vector<SupportRowKind>& wanted) const;
    bool isAvailable(SupportRowKind kind) const;

    bool operator==(const SupportContent&) const = default;
};

}  // namespace fennory
