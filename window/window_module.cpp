#include "window/run_gui.h"
#include "window/window_entry.h"

// The only symbol the module exports: everything else, the engine and the window included, stays
// inside it. The module is a Linux build's (the Windows program links the window into itself).
extern "C" __attribute__((visibility("default"))) int kalvero_window_main(int argc, char** argv) {
    static_assert(sizeof(&kalvero_window_main) == sizeof(kalvero::WindowModuleEntry));
    return kalvero::run_gui(argc, argv);
}
