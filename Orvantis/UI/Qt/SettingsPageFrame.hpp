#pragma once

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace orvanta {

// The frame a settings tab is built in: a borderless area that scrolls up and down only, holding
// one column of sections with the tabs' margins. The caller fills column() and then hands the
// frame over with finish(), which gives the area that becomes the page.
class SettingsPageFrame {
public:
    struct Shape {
        int bottomMargin = 26;
        int spacing = 20;
        // Keeps the scroll bar's room whether or not the column is taller than the window.
        bool alwaysShowsScrollBar = false;
    };

    SettingsPageFrame(const char* objectName, Shape shape);

    QVBoxLayout* column() const { return column_; }
    // Ends the column with its stretch and puts it in the area. A bounded column is no wider than
    // a card and its margins however wide the window is.
    QWidget* finish(bool boundsWidth = true);

private:
    QScrollArea* area_;
    QWidget* content_;
    QVBoxLayout* column_;
};

}  // namespace orvanta
