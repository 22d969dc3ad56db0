#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include "app/interruptions.h"
#include "engine/output_file.h"

namespace kalvero {

namespace {

constexpr int ENDING_SIGNALS[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr std::size_t SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

struct sigaction previous_action[SIGNAL_COUNT];
sigset_t ending_signals;
sigset_t mask_before_hold;

// Removes the temporary file, puts the earlier action back and raises the signal again: the
// program ends (or not) exactly as it would have without this handler. Only async-signal-safe calls.
void on_ending_signal(int number) {
    const int saved_errno = errno;
    remove_unfinished_output();
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i)
        if (ENDING_SIGNALS[i] == number) ::sigaction(number, &previous_action[i], nullptr);
    ::raise(number);
    errno = saved_errno;
}

void hold_signals() noexcept { ::pthread_sigmask(SIG_BLOCK, &ending_signals, &mask_before_hold); }
void release_signals() noexcept { ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr); }

}  // namespace

void guard_interruptions() {
    ::sigemptyset(&ending_signals);
    for (const int number : ENDING_SIGNALS) ::sigaddset(&ending_signals, number);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    action.sa_mask = ending_signals;
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < SIGNAL_COUNT; ++i) {
        ::sigaction(ENDING_SIGNALS[i], nullptr, &previous_action[i]);
        const bool ignored = !(previous_action[i].sa_flags & SA_SIGINFO) && previous_action[i].sa_handler == SIG_IGN;
        if (!ignored) ::sigaction(ENDING_SIGNALS[i], &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    set_interruption_hold({hold_signals, release_signals});
}

}  // namespace kalvero
