#pragma once

class QAction;
class QWidget;

namespace orvanta {

// Roles that the widgets' own accessible interfaces cannot express: a label that a screen reader
// announces as a heading, and a decoration it skips. Mark a widget before it is first shown, since
// the accessibility layer keeps the interface it made first. The layer asks by class first, so a
// heading must be of a class the toolkit has no reading of its own for (QtHeadingLabel is). GUI
// thread only.
void markAsAccessibleHeading(QWidget* widget);
// A top-level window of the program's own, read as a frame (a plain widget reads as a filler).
void markAsAccessibleWindow(QWidget* widget);
void hideFromAccessibility(QWidget* widget);
// A row of a menu that a screen reader reads as checkable, with its state, whenever the action is
// checkable. Mark it before it is first shown.
void markAsAccessibleMenuRow(QAction* action);

}  // namespace orvanta
