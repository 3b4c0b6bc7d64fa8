#pragma once

#include <QWidget>

#include "Fennory/AppIdentity.hpp"
#include "Fennory/SupportCopy.hpp"

class QLabel;

namespace glimmory {

// A heading for an About or support screen: the host's icon beside the application's name and
// its version line ("v2.1 (57)"), read by assistive technology as name and version together.
class AppIdentityHeader final : public QWidget {
public:
    AppIdentityHeader(const fennory::AppIdentity& identity, const fennory::SupportCopy& copy,
                      bool showBuildNumber, QWidget* icon, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return name_; }
    QLabel* versionLabel() const { return version_; }

private:
    QLabel* name_;
    QLabel* version_;
};

}  // namespace glimmory
