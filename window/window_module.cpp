#include "window/run_gui.h"
#include "window/window_entry.h"

#if defined(_WIN32)
#define KALVERO_MODULE_EXPORT __declspec(dllexport)
#else
#define KALVERO_MODULE_EXPORT __attribute__((visibility("default")))
#endif

// The only symbol the module exports: everything else, the engine and the window included, stays
// inside it.
extern "C" KALVERO_MODULE_EXPORT int kalvero_window_main(int argc, char** argv) {
    static_assert(sizeof(&kalvero_window_main) == sizeof(kalvero::WindowModuleEntry));
    return kalvero::run_gui(argc, argv);
}
