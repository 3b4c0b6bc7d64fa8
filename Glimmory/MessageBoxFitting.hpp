#pragma once

class QMessageBox;

namespace glimmory {

// Widens a message box to what its texts need, once its title, texts, icon and buttons are set:
// the window's title whole in the title bar beside the window buttons, and the message in a few
// lines rather than a narrow column. Never wider than the screen it opens on.
void fitMessageBoxToText(QMessageBox& box);

}  // namespace glimmory
