#pragma once

#include <QtGlobal>

// This process's memory as the system counts it (Linux: /proc/self/status).
namespace Platform {

// Peak and current resident memory in KiB, or -1 where the system does not
// tell.
qint64 peakResidentKb();
qint64 residentKb();

// Starts counting the peak resident size afresh (Linux 4.0 and later); false
// where that is not possible.
bool resetPeakResident();

// Hands the heap's free pages back to the system (glibc keeps what was freed
// for later allocations; at the end of the start that is megabytes of
// compilation and database pages no one asks for again). Costs a few
// milliseconds; call it when a burst of work is over, not in a loop.
void releaseFreedMemory();

} // namespace Platform
