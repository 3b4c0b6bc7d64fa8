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
//
// Displays opened here also meet their X extensions and close under one process-wide lock. The
// extension library keeps a process-wide list per extension of the displays that use it, and one
// more for generic events, which a display joins along with each extension the server has. A
// display joins on its first call to an extension and leaves when it closes, and the last one to
// leave frees the list, whose pointer nothing guards across threads: a display joining on one
// thread while another closes the list's last member is lost with the freed list (a leak), or the
// join crashes on the list gone. The lost record shows at exit as 272 bytes in 4 blocks from
// libXext (the display's entry, its generic-event data, version and one extension's node). Every
// X display of the process that uses an extension must come through here for the lock to hold.
class XConnectionLoss {
public:
    // Replaces the process-wide I/O error handler; `lost` runs once, on the thread that noticed
    // the first loss, and must only hand the news on. Call after the GUI toolkit has connected
    // (it installs its own handler then).
    static void install(std::function<void()> lost);

    // XOpenDisplay for a connection whose loss never ends the process; null when it cannot open.
    // `setUp` makes the display's first call to each X extension it will use, under the lock
    // that closing takes too; a display it refuses is closed, and null returned. Extension calls
    // after set-up only find the display on the lists it already joined.
    static Display* open(const char* name, const std::function<bool(Display*)>& setUp = {});

    // The same for a display someone else opened (the GUI toolkit's).
    static void adopt(Display* display);

    // XCloseDisplay, except after a loss: closing a broken connection waits on Xlib's own lock for
    // a reply that never comes, so a dead display is left to the process's end.
    static void close(Display* display);

    // Whether any X connection broke in this process.
    static bool happened();
};

}  // namespace platform
