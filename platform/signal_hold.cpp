#include "platform/signal_hold.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Ends or stops the process by default, is sent rather than caused by a fault, and can be
// caught: the signals a hold notes. The real-time ones come on top (all end by default).
constexpr int kEndSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                               SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
                               SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,    SIGSTKFLT};
constexpr int kStopSignal = SIGTSTP;
constexpr int kIgnoredSignals[] = {SIGTTIN, SIGTTOU};
// End the process by default too, but also report a fault of the program itself: held only when
// another program sends one (kill, sigqueue).
constexpr int kFaultSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP};

constexpr size_t kTextSize = 112;

std::mutex s_mutex;
int s_depth = 0;
bool s_inPlace = false;  // the hold's actions replace the process's own
struct sigaction s_previous[NSIG];
char s_texts[NSIG][kTextSize];
size_t s_textLengths[NSIG];
std::string (*s_say)(int) = nullptr;  // SayWhenSignalHeld()
// On a terminal the acknowledgement takes the place of a progress bar drawn in place.
bool s_eraseLine = false;

std::atomic<int> s_firstEnd{0};
std::atomic<int> s_firstStop{0};
std::atomic<uint64_t> s_acknowledged{0};

template <typename Each>
void ForEachHeld(Each each) {
    for (int signal : kEndSignals) each(signal);
    each(kStopSignal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
    for (int signal : kFaultSignals) each(signal);
}

bool IsFaultSignal(int signal) {
    for (int fault : kFaultSignals)
        if (fault == signal) return true;
    return false;
}

void Note(int signal) {
    int none = 0;
    (signal == kStopSignal ? s_firstStop : s_firstEnd).compare_exchange_strong(none, signal);
    const uint64_t bit = uint64_t{1} << ((signal - 1) & 63);
    if (s_acknowledged.fetch_or(bit) & bit) return;
    // Only write() here: the rest of the process may be anywhere.
    constexpr char kErase[] = "\r\x1b[K";
    if (s_eraseLine) (void)!write(STDERR_FILENO, kErase, sizeof kErase - 1);
    (void)!write(STDERR_FILENO, s_texts[signal], s_textLengths[signal]);
}

// A fault signal another program sent is noted like the end signals. One the program caused
// itself (a bad access, its own abort()) is not held, or a crash would turn into a hang: it gets
// back the action it had, and takes it when the faulting instruction runs again or, for one that
// is not run again, at once.
void NoteWhenSent(int signal, siginfo_t* info, void*) {
    if (info->si_code == SI_USER || info->si_code == SI_QUEUE) {
        Note(signal);
        return;
    }
    sigaction(signal, &s_previous[signal], nullptr);
    const bool runsAgain = info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS ||
                                                 signal == SIGFPE || signal == SIGILL);
    if (!runsAgain) raise(signal);
}

void PutInPlace() {
    s_eraseLine = isatty(STDERR_FILENO) != 0;
    struct sigaction noting = {};
    noting.sa_handler = Note;
    sigfillset(&noting.sa_mask);
    // Blocking calls that the signal interrupts go on where the system can restart them: an
    // interrupted transfer must not fail the update.
    noting.sa_flags = SA_RESTART;
    struct sigaction notingWhenSent = noting;
    notingWhenSent.sa_sigaction = NoteWhenSent;
    notingWhenSent.sa_flags = SA_RESTART | SA_SIGINFO;
    ForEachHeld([&](int signal) {
        std::snprintf(s_texts[signal], kTextSize, "%s\n",
                      HeldSignalAcknowledgement(signal).c_str());
        s_textLengths[signal] = strlen(s_texts[signal]);
        sigaction(signal, nullptr, &s_previous[signal]);
        // One the process ignores (nohup) has nothing to hold.
        if (s_previous[signal].sa_handler != SIG_IGN)
            sigaction(signal, IsFaultSignal(signal) ? &notingWhenSent : &noting, nullptr);
    });
    struct sigaction ignoring = {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    for (int signal : kIgnoredSignals) sigaction(signal, &ignoring, &s_previous[signal]);
    s_inPlace = true;
}

void TakeAway() {
    if (!s_inPlace) return;
    ForEachHeld([](int signal) { sigaction(signal, &s_previous[signal], nullptr); });
    for (int signal : kIgnoredSignals) sigaction(signal, &s_previous[signal], nullptr);
    s_inPlace = false;
}

}  // namespace

SignalHold::SignalHold() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_depth++ > 0 || s_inPlace) return;
    PutInPlace();
}

SignalHold::~SignalHold() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (--s_depth > 0) return;
    // A noted signal keeps its noting until it is delivered: one more in between must not
    // end the process before the front end has said how the update ended.
    if (Pending() == 0) TakeAway();
}

int SignalHold::Pending() {
    int end = s_firstEnd;
    return end != 0 ? end : s_firstStop.load();
}

bool SignalHold::EndPending() {
    return s_firstEnd != 0;
}

namespace {

// The noted signal with the action the process had for it before, taken out of the holds'
// state, whose actions are undone.
struct Taken {
    int signal = 0;
    struct sigaction before = {};
};

Taken Take() {
    std::lock_guard<std::mutex> lock(s_mutex);
    Taken taken;
    if (s_depth > 0) return taken;
    taken.signal = SignalHold::Pending();
    if (taken.signal != 0) taken.before = s_previous[taken.signal];
    TakeAway();
    s_firstEnd = 0;
    s_firstStop = 0;
    s_acknowledged = 0;
    return taken;
}

}  // namespace

void DeliverHeldSignal() {
    Taken taken = Take();
    if (taken.signal == 0 || taken.before.sa_handler == SIG_IGN) return;
    // The thread that delivers may have the signal blocked; its action must still be taken.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, taken.signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(taken.signal);
}

int TakeHeldSignal() {
    return Take().signal;
}

std::string SignalName(int signal) {
    if (const char* name = sigabbrev_np(signal)) return std::string("SIG") + name;
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    return "signal " + std::to_string(signal);
}

std::string HeldSignalText(int signal) {
    return SignalName(signal) + " held: the meter is being written; the tool " +
           (signal == kStopSignal ? "stops" : "ends") + " once the update has ended.";
}

void SayWhenSignalHeld(std::string (*text)(int signal)) {
    std::lock_guard<std::mutex> held(s_mutex);
    s_say = text;
}

std::string HeldSignalAcknowledgement(int signal) {
    return s_say ? s_say(signal) : HeldSignalText(signal);
}
