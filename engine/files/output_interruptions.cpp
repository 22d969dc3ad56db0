// The interruptions the output file defers, through the hold the program's entry set.
#include "engine/files/output_interruptions.h"

#include "engine/files/output_file_system.h"

namespace kalvero {

namespace {

InterruptionHold interruption_hold;
int deferral_depth = 0;

}  // namespace

void set_interruption_hold(InterruptionHold hold) noexcept { interruption_hold = hold; }

void remove_unfinished_output() noexcept { output_system::remove_registered_temporary(); }

InterruptionsDeferred::InterruptionsDeferred() noexcept {
    if (deferral_depth++ == 0 && interruption_hold.hold != nullptr) interruption_hold.hold();
}

InterruptionsDeferred::~InterruptionsDeferred() {
    if (--deferral_depth == 0 && interruption_hold.release != nullptr) interruption_hold.release();
}

}  // namespace kalvero
