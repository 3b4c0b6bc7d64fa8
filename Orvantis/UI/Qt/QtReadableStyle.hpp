#pragma once

namespace orvanta {

// Puts the application's style (the desktop's, or the one chosen on the command line) behind one
// that draws the boundaries of check boxes, radio buttons and push buttons at a contrast of at
// least 3:1 against the window, in the colours of the current palette: a theme's own bevel
// shades can leave an unchecked box all but invisible on a dark window. Once per application; GUI
// thread only.
void useReadableStyle();

}  // namespace orvanta
