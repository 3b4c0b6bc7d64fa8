#pragma once

#include <QPushButton>

namespace orvanta {

// An entry of the preferences window's sidebar: a button that opens its page, read by a screen
// reader as a page tab of a tab list, selected while its page is open, with the press as its
// action. It is not checkable, so no reader calls it a check box and no toggle marks it without
// opening the page. It has a class of its own because the accessibility layer picks a widget's
// reading by its class. GUI thread only.
class QtSidebarEntry final : public QPushButton {
    Q_OBJECT

public:
    QtSidebarEntry(const QIcon& icon, const QString& title, QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    // Marks the entry of the open page, and tells a screen reader when that changes.
    void setSelected(bool selected);

private:
    bool selected_ = false;
};

// The sidebar's entries read as a tab list. Mark it before it is first shown.
void markAsAccessiblePageTabList(QWidget* widget);

}  // namespace orvanta
