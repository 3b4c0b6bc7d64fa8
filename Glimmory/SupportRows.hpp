#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "Fennory/SupportContent.hpp"
#include "Glimmory/SupportActionButton.hpp"
#include "Glimmory/SupportSectionStyle.hpp"

namespace glimmory {

// The rows of a support section over one content: the version row and an action row for each
// wanted kind whose link is usable, in the caller's order, each kind once. A row whose link is
// missing or refused is left out without a word. Each row is named after its kind.
class SupportRows final : public QWidget {
public:
    static const std::vector<fennory::SupportRowKind>& defaultRows();

    SupportRows(fennory::SupportContent content, std::vector<fennory::SupportRowKind> rows,
                bool showBuildNumber, std::string versionPrefix, SupportSectionStyle style,
                SupportActionButton::OnStart onStart, SupportActionButton::OnResult onResult,
                SupportOpener opener = desktopSupportOpener(), QWidget* parent = nullptr);

    const std::vector<fennory::SupportRowKind>& shownRows() const { return shown_; }
    // The row of a kind, or none when it is not shown.
    QWidget* row(fennory::SupportRowKind kind) const;

private:
    std::vector<fennory::SupportRowKind> shown_;
};

}  // namespace glimmory
