#pragma once

#include <functional>

// Xlib's own type, declared as Xlib declares it, so that callers need not include Xlib.
typedef struct _XDisplay Display;

namespace platform {

// Xlib ends the whole process when a connection to the X server breaks: its default handlers call
// exit() from whichever thread noticed, while every other thread still runs, and the GUI toolkit
// installs a handler that does the same. That turns a session ending into a crash. A display
// opened or adopted here survives the loss as a dead connection whose calls fail at once; the loss
// is reported once, so the program can end in order.
class XConnectionLoss {
public:
    // Replaces the process-wide I/O error handler; `lost` runs once, on the thread that noticed
    // the first loss, and must only hand the news on. Call after the GUI toolkit has connected
    // (it installs its own handler then).
    static void install(std::function<void()> lost);

    // XOpenDisplay for a connection whose loss never ends the process; null when it cannot open.
    static Display* open(const char* name);

    // The same for a display someone else opened (the GUI toolkit's).
    static void adopt(Display* display);

    // XCloseDisplay, except after a loss: closing a broken connection waits on Xlib's own lock for
    // a reply that never comes, so a dead display is left to the process's end.
    static void close(Display* display);

    // Whether any X connection broke in this process.
    static bool happened();
};

}  // namespace platform
