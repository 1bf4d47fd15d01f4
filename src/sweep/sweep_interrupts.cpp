// The stop signals: a flag for the search, and the process ended by the
// signal once the output is settled.
#include "sweep_interrupts.hpp"

#include <csignal>

namespace {

std::atomic<bool> stop_requested{false};
volatile std::sig_atomic_t caught = 0;

// The signal's number is stored before the flag is raised, so that code woken by the flag finds it
// already there.
extern "C" void on_stop_signal(int signo) {
    caught = signo;
    stop_requested.store(true);
}

} // namespace

void catch_stop_signals() {
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // A null new action only reads the current one and changes nothing.
        struct sigaction old = {};
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        // sa_flags stays 0, without SA_RESTART: a slow write interrupted by the signal fails with
        // EINTR instead of starting over.
        struct sigaction action = {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

std::atomic<bool>& stop_flag() {
    return stop_requested;
}

int stop_signal() {
    return caught;
}

void end_by_stop_signal() {
    const int signo = caught;
    if (signo == 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    // Were the signal blocked, raise would only leave it pending.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signo);
}
