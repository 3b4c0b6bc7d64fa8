#pragma once

#include <QPushButton>

namespace orvanta {

// The header of a part of a page that opens and closes: a plain button whose press asks for the
// other state, read by screen readers as an expandable button that says whether it is open. It is
// not checkable: a check state of its own would differ from the page's until the next snapshot,
// and a screen reader's "toggle" would change that state without asking for anything. GUI thread
// only.
class QtDisclosureButton final : public QPushButton {
    Q_OBJECT

public:
    explicit QtDisclosureButton(bool expanded, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }

private:
    bool expanded_;
};

}  // namespace orvanta
