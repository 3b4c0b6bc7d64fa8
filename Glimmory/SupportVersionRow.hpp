#pragma once

#include <QColor>
#include <QWidget>

#include <string>

#include "Fennory/AppIdentity.hpp"
#include "Fennory/SupportCopy.hpp"

class QLabel;

namespace glimmory {

// The row that shows the application's version: a symbol and the version title, and the version
// text, which reads left to right in every language. It does nothing when clicked.
class SupportVersionRow final : public QWidget {
public:
    SupportVersionRow(const fennory::AppIdentity& identity, const fennory::SupportCopy& copy,
                      bool showBuildNumber, const std::string& prefix, const QColor& tint, double iconWidth,
                      QWidget* parent = nullptr);

    QLabel* valueLabel() const { return value_; }

private:
    QLabel* value_;
};

}  // namespace glimmory
