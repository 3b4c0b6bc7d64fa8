// Linked into every sanitized program (cmake/OrvantaTargets.cmake). g++ hands the address
// sanitizer the undefined-behaviour checker's own per-site records (".Lubsan_data", ".Lubsan_type")
// as if they were program globals: some 95 % of the half million to two million globals a test
// program registers at start, each with its red zones poisoned, over a third of the CPU a bare start
// costs. Only the checker's runtime reads or writes those records, so no program access can overrun
// them; every other global is registered as the compiler asked. Compiled without the sanitizers:
// it runs in each source's constructor, and it only reads the descriptors.
#include <dlfcn.h>

#include <cstdint>
#include <cstring>

namespace {

// The sanitizer's descriptor of one global, as the compiler emits it (its interface, version 8).
struct Global {
    std::uintptr_t begin;
    std::uintptr_t size;
    std::uintptr_t sizeWithRedZone;
    const char* name;
    const char* moduleName;
    std::uintptr_t hasDynamicInit;
    void* location;
    std::uintptr_t odrIndicator;
};

using Registration = void (*)(Global*, std::uintptr_t);

bool checkersOwn(const Global& global) {
    return global.name != nullptr && std::strncmp(global.name, "*.Lubsan_", 9) == 0;
}

// Hands `next` each run of program globals among `globals`, leaving out the checker's records, so
// registering and unregistering see the same globals.
void passProgramGlobals(Registration next, Global* globals, std::uintptr_t count) {
    std::uintptr_t index = 0;
    while (index < count) {
        while (index < count && checkersOwn(globals[index])) ++index;
        const std::uintptr_t first = index;
        while (index < count && !checkersOwn(globals[index])) ++index;
        if (index > first) next(globals + first, index - first);
    }
}

Registration sanitizers(const char* name) {
    return reinterpret_cast<Registration>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" void __asan_register_globals(Global* globals, std::uintptr_t count) {
    static const Registration next = sanitizers("__asan_register_globals");
    passProgramGlobals(next, globals, count);
}

extern "C" void __asan_unregister_globals(Global* globals, std::uintptr_t count) {
    static const Registration next = sanitizers("__asan_unregister_globals");
    passProgramGlobals(next, globals, count);
}
