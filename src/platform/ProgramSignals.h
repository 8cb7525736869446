#pragma once

#include <QtGlobal>

// The signals others send the program, turned into bytes on a pipe that the event loop reads: a handler may do
// nothing more than write.

enum class TProgramSignal { Terminate, Status, Reload };

// A broken pipe neither ends the program nor stays ignored in the commands it starts.
void IgnoreBrokenPipeSignal();
// Installs the handlers (end: TERM, INT, HUP; status: USR1; reload: USR2) once; the pipe's reading end to watch,
// or -1 when they are installed already or the pipe cannot be made.
qintptr OpenSignalPipe();
// Takes one signal off the pipe; false when none was there.
bool ReadProgramSignal(TProgramSignal& signal);
