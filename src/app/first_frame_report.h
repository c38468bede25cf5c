#pragma once

#include <QtGlobal>

class QElapsedTimer;
class QQmlApplicationEngine;

// Start-up figures for the benchmarks. With QYV_REPORT_FIRST_FRAME=1 in the
// environment, the program prints one line once its window has shown its
// first frame, "first-frame-ms <ms since start> vmhwm-kb <peak memory>
// version <the program's version>", and ends with exit code 0; with
// QYV_REPORT_FIRST_FRAME=stay it prints the line and runs on (a benchmark
// reads its memory once it has settled). QYV_REPORT_FIRST_FRAME_FILE names a
// file the line is also added to (a program the self-update started has no
// output to read). Without them nothing changes.
namespace FirstFrameReport {

bool isRequested();
void installIfRequested(QQmlApplicationEngine &engine, const QElapsedTimer &sinceStart);

} // namespace FirstFrameReport
