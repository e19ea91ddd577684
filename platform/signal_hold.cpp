#include "platform/signal_hold.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace {

constexpr int kHeld[] = {SIGTERM, SIGINT, SIGHUP};

std::mutex s_mutex;
int s_depth = 0;
struct sigaction s_previous[3];
std::atomic<int> s_pending{0};

void Note(int signal) {
    int none = 0;
    s_pending.compare_exchange_strong(none, signal);
}

}  // namespace

SignalHold::SignalHold() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_depth++ > 0) return;
    s_pending = 0;
    struct sigaction noting = {};
    noting.sa_handler = Note;
    sigemptyset(&noting.sa_mask);
    // Blocking calls that the signal interrupts go on where the system can restart them.
    noting.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(kHeld[i], &noting, &s_previous[i]);
}

SignalHold::~SignalHold() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (--s_depth > 0) return;
    for (int i = 0; i < 3; ++i) sigaction(kHeld[i], &s_previous[i], nullptr);
    int pending = s_pending.exchange(0);
    if (pending == 0) return;
    // Delivered as it would have been without the hold: with the action it had before, and
    // with the default action (ending the process) when it had none of its own.
    struct sigaction current = {};
    sigaction(pending, nullptr, &current);
    if (current.sa_handler == SIG_IGN) return;
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) {
        raise(pending);
        return;
    }
    // The thread that ends the hold may have the signal blocked; the process must still end.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, pending);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(pending);
}

int SignalHold::Pending() {
    return s_pending;
}
