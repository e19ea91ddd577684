#pragma once
// tessal-flash over several meters at once: `update PACKAGE --all` (or --meter given more than
// once), and `watch PACKAGE` for a production line.
//
// Each meter is updated by a copy of this program of its own (platform/child_processes.h),
// run as `tessal-flash update PACKAGE --meter SERIAL --yes --json`: the single update, exactly
// as it runs for one meter, with its own hold on its meter, its own record and its own end.
// This process only looks at the bus before (one survey, without keeping any meter), asks the
// one question, starts the copies, shows and sums up what their --json lines say, and waits for
// every one of them. A fault in one copy, even a crash or a kill, ends that meter's update
// alone.
//
// Signals: the run holds every end signal from the first copy on, as a single update holds
// them while the meter is written, and passes each one on to the copies: a copy that writes its
// meter holds it in turn and finishes; one that has not begun to write ends at once. Once the
// last copy has ended the summary is written and the run ends by the signal (128 + N).
#include "cli/flash_args.h"
#include "cli/terminal.h"

// update with several meters (SeveralMeters(args)); the run's exit status.
int UpdateSeveralMeters(const FlashArgs& args, FlashTerminal& terminal);

// watch: until an end signal, each meter that comes on the bus is updated when it needs the
// package (older firmware, or its update mode), and passed by when it is already on it; a
// meter that is plugged in again after its update is not updated twice. Exit status as
// for update, by the meters it saw, or 128 + N after the signal that ended it.
int WatchForMeters(const FlashArgs& args, FlashTerminal& terminal);
