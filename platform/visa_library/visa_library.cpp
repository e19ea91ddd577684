/*
 * Opens a VISA shared library with dlopen and fills a VisaLibrary with pointers to its calls,
 * looked up by name with dlsym. Load tries the given path, or else each usual name in turn, and
 * keeps the first that loads. It then resolves the calls, and a library lacking a required one is
 * refused with a sentence naming what it lacks.
 */
#include "platform/visa_library/visa_library.h"

#include <dlfcn.h>

namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function* function, std::string* missing) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    // Names of missing calls accumulate, comma-separated; a null `missing` marks an optional call
    // whose absence goes unreported.
    if (!*function && missing) *missing += (missing->empty() ? "" : ", ") + std::string(name);
    return *function != nullptr;
}

}  // namespace

const std::vector<std::string>& VisaLibrary::UsualNames() {
    static const std::vector<std::string> names = {"libvisa.so", "librsvisa.so", "libiovisa.so"};
    return names;
}

std::shared_ptr<VisaLibrary> VisaLibrary::Load(const std::string& path, std::string* error) {
    std::vector<std::string> candidates =
        path.empty() ? UsualNames() : std::vector<std::string>{path};
    void* handle = nullptr;
    std::string tried, loaded;
    for (const std::string& candidate : candidates) {
        // RTLD_NOW binds the library's undefined symbols at load, so a library that cannot bind
        // them fails here rather than at its first call.
        handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) {
            loaded = candidate;
            break;
        }
        const char* why = dlerror();
        // Each failure adds dlerror()'s text, or the bare name when there is none, to the list
        // reported if nothing loads.
        tried += (tried.empty() ? "" : "; ") + (why ? std::string(why) : candidate);
    }
    if (!handle) {
        *error = path.empty() ? "VISA library: none found (tried " + tried + ")"
                              : "VISA library: cannot load " + tried;
        return nullptr;
    }

    std::shared_ptr<VisaLibrary> library(new VisaLibrary);
    library->path_ = loaded;
    library->handle_ = handle;
    std::string missing;
    Resolve(handle, "viOpenDefaultRM", &library->openDefaultRM, &missing);
    Resolve(handle, "viFindRsrc", &library->findRsrc, &missing);
    Resolve(handle, "viFindNext", &library->findNext, &missing);
    Resolve(handle, "viOpen", &library->open, &missing);
    Resolve(handle, "viClose", &library->close, &missing);
    Resolve(handle, "viSetAttribute", &library->setAttribute, &missing);
    Resolve(handle, "viRead", &library->read, &missing);
    Resolve(handle, "viWrite", &library->write, &missing);
    // Optional: a library without viStatusDesc still loads, with statusDesc left null.
    Resolve(handle, "viStatusDesc", &library->statusDesc, nullptr);
    if (!missing.empty()) {
        *error = "VISA library: " + loaded + " lacks " + missing;
        return nullptr;
    }
    return library;
}
