/*
 * Small Xlib helpers: a process-wide error handler that lets failed requests pass, a check for
 * XTEST, and a reader that copies a window property into a vector and frees Xlib's buffer.
 */
#include "Platform/Linux/X11Properties.hpp"

#include <X11/extensions/XTest.h>

#include <mutex>

namespace platform {

namespace {

int ignoreXError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

void ignoreXErrors() {
    static std::once_flag handlerInstalled;
    // Xlib has one error handler for all displays, so a handler installed later by other code
    // stays in place.
    std::call_once(handlerInstalled, [] { XSetErrorHandler(ignoreXError); });
}

bool queryXTest(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) != 0;
}

std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window, const char* name,
                                                       Atom expected) {
    const Atom property = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 items are read and a longer list is cut
    // there.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, expected, &type, &format, &count,
                           &remaining, &data) != Success) {
        return std::nullopt;
    }
    std::vector<unsigned long> values;
    if (data && type == expected && format == 32) {
        // Format 32 items arrive as longs: where a long has 8 bytes, three items fill 24 bytes,
        // not 12.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

}  // namespace platform
