#pragma once

#include <QApplication>

namespace qttest {

// One application object per process on Qt's offscreen platform, whichever test made it first.
// Kept for the life of the process: widgets of a finished test may still be queued for deletion.
inline QApplication& offscreenApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 3;
    static char name[] = "OrvantisQtTests", platform[] = "-platform", offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    static auto* application = new QApplication(argc, argv);
    return *application;
}

}  // namespace qttest
