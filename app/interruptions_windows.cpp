#include "app/interruptions.h"

namespace kalvero {

// The output file of the Windows program registers its own console handler for now.
void guard_interruptions() {}

}  // namespace kalvero
