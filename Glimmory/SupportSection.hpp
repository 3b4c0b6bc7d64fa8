#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "Glimmory/SupportRows.hpp"

class QLabel;

namespace glimmory {

// The support rows under the section's title; nothing at all, not even the title, when no row
// remains.
class SupportSection final : public QWidget {
public:
    SupportSection(fennory::SupportContent content, std::vector<fennory::SupportRowKind> rows,
                   bool showBuildNumber, std::string versionPrefix, SupportSectionStyle style,
                   SupportActionButton::OnStart onStart, SupportActionButton::OnResult onResult,
                   SupportOpener opener = desktopSupportOpener(), QWidget* parent = nullptr);

    bool isEmpty() const { return rows_ == nullptr; }
    // None when the section is empty.
    QLabel* header() const { return header_; }
    SupportRows* rows() const { return rows_; }

private:
    QLabel* header_ = nullptr;
    SupportRows* rows_ = nullptr;
};

}  // namespace glimmory
