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

} // namespace Platform
