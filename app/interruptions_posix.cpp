#include <pthread.h>

#include <cerrno>
#include <csignal>

#include "app/interruptions.h"
#include "engine/files/output_interruptions.h"

namespace kalvero {

namespace {

// The signals that end the program, each with the action it had before the guard.
struct EndingSignal {
    int number;
    struct sigaction previous;
};
EndingSignal endings[] = {{SIGINT, {}},  {SIGTERM, {}}, {SIGHUP, {}},    {SIGQUIT, {}}, {SIGUSR1, {}},
                          {SIGUSR2, {}}, {SIGALRM, {}}, {SIGVTALRM, {}}, {SIGPROF, {}}, {SIGXCPU, {}}};
sigset_t ending_signals;
sigset_t mask_before_hold;
// SIGPIPE's action before the guard; the default where no guard was set.
struct sigaction pipe_before_guard {};

// Removes the temporary file, puts the earlier action back and raises the signal again: the
// program ends (or not) exactly as it would have without this handler. Only async-signal-safe calls.
void on_ending_signal(int number) {
    const int saved_errno = errno;
    remove_unfinished_output();
    for (const EndingSignal& ending : endings)
        if (ending.number == number) ::sigaction(number, &ending.previous, nullptr);
    ::raise(number);
    errno = saved_errno;
}

void hold_signals() noexcept { ::pthread_sigmask(SIG_BLOCK, &ending_signals, &mask_before_hold); }
void release_signals() noexcept { ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr); }

}  // namespace

void guard_interruptions() {
    ::sigemptyset(&ending_signals);
    for (const EndingSignal& ending : endings) ::sigaddset(&ending_signals, ending.number);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_signals;
    action.sa_flags = SA_RESTART;
    for (EndingSignal& ending : endings) {
        ::sigaction(ending.number, nullptr, &ending.previous);
        const bool ignored = !(ending.previous.sa_flags & SA_SIGINFO) && ending.previous.sa_handler == SIG_IGN;
        if (!ignored) ::sigaction(ending.number, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    // While the output is written, a reader that went away (`| head`) makes the write fail with
    // EPIPE, which the run reports and cleans up after as any failed write; `kill -PIPE` changes
    // nothing.
    ::sigaction(SIGPIPE, nullptr, &pipe_before_guard);
    ::signal(SIGPIPE, SIG_IGN);
    set_interruption_hold({hold_signals, release_signals});
}

void restore_pipe_signal() { ::sigaction(SIGPIPE, &pipe_before_guard, nullptr); }

}  // namespace kalvero
