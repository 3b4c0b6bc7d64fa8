#pragma once

#include <QString>
#include <string>

namespace orvanta {

// Our texts are UTF-8 throughout; Qt's widgets take them as QString.
inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace orvanta
