#pragma once
// Holds every signal whose default action would end or stop the process while the meter is
// being written: a tool killed or stopped between erase and the last block leaves the meter
// without firmware. SIGKILL and SIGSTOP can't be held by anyone. The signals that also report a
// fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are
// held only when another program sends them: holding a fault could only turn a crash into a
// hang.
//
// While a SignalHold lives such a signal is only noted, and acknowledged at once with one line
// on standard error (HeldSignalText), so that whoever pressed Ctrl-C knows it was heard. The
// terminal's background read and write stops (SIGTTIN, SIGTTOU) are ignored meanwhile instead:
// nobody asked for those, and no console write may stop the tool halfway.
//
// A noted signal outlives the holds: it stays noted, with the noting still in place, until the
// front end has told how the update ended and calls DeliverHeldSignal(). With nothing noted,
// the signals get back whatever action they had when the last hold ends.
//
// Holds may be taken on any thread and nest; one process-wide state.
#include <string>

class SignalHold {
  public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // The signal DeliverHeldSignal() would act on, or 0: the first one noted that ends the
    // process, else the first that stops it.
    static int Pending();
    // A noted signal asks the process to end (not only to stop): the session may be ending,
    // so nothing may wait for a person any more.
    static bool EndPending();
};

// Acts on the noted signal as it would have acted without the holds, with the action the
// process had before: ending the process for the default action of an end signal; stopping it
// for a stop signal, after which this returns once the process is continued. Returns at once
// when nothing is noted, or the signal was ignored before. Not while a hold lives.
void DeliverHeldSignal();

// Settles the noted signal without acting on it, for a front end that ends the process in a
// way of its own that tells more (an exit status saying the update failed): returns it, or 0.
// The actions the process had before are back. Not while a hold lives.
int TakeHeldSignal();

// "SIGINT held: the meter is being written; the tool ends once the update has ended." Pure.
std::string HeldSignalText(int signal);

// What the acknowledgement says, for a process that holds the signals for something else than
// writing a meter itself (a watch over the copies that do). nullptr: HeldSignalText. Taken
// when a hold is put in place.
void SayWhenSignalHeld(std::string (*text)(int signal));
// The acknowledgement of `signal` as the holds say it now.
std::string HeldSignalAcknowledgement(int signal);
// "SIGINT", "SIGRTMIN+2". Pure.
std::string SignalName(int signal);
