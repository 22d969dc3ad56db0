#pragma once

namespace kalvero {

/// How the program's entry keeps interruptions (signals, console events) away while an output is
/// written over an existing file, and while a temporary file is made, registered or renamed: `hold`
/// is called before, `release` after. The engine itself handles no interruption.
struct InterruptionHold {
    void (*hold)() noexcept = nullptr;
    void (*release)() noexcept = nullptr;
};
void set_interruption_hold(InterruptionHold hold) noexcept;

/// For the entry's signal or console handler: removes the temporary file of an unfinished output,
/// if one may go. A file that holds the only complete copy of an output is never registered.
/// Async-signal-safe.
void remove_unfinished_output() noexcept;

/// Keeps interruptions away for as long as it lives, through the entry's hold; within another one,
/// it changes nothing.
class InterruptionsDeferred {
public:
    InterruptionsDeferred() noexcept;
    ~InterruptionsDeferred();
    InterruptionsDeferred(const InterruptionsDeferred&) = delete;
    InterruptionsDeferred& operator=(const InterruptionsDeferred&) = delete;
};

}  // namespace kalvero
