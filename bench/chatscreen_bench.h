#pragma once

// What the four parts of the chat screen bench (bench_chatscreen.cpp) share:
// their goals and constants, the child modes this program runs itself in,
// and the parent's helpers. Each part is in a file of its own:
// chatscreen_cpu.cpp, chatscreen_start.cpp, chatscreen_scroll.cpp,
// chatscreen_arrive.cpp.

#include "bench_app_window.h"
#include "bench_support.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace ChatScreenBench {

using Bench::AppWindow;
using Bench::openAppWindow;
using Bench::print;

// The composer's caret stops blinking this long after the last key.
inline constexpr int kCaretRestMs = 10000;
inline constexpr int kStartRuns = 5;
inline constexpr double kStartTimeGoal = 1.2;
inline constexpr double kStartMemoryGoal = 1.15;
inline constexpr int kCpuRuns = 3;
inline constexpr int kBusyWindowMs = 10'000;
inline constexpr int kIdleWindowMs = 5'000;
inline constexpr double kBusyGoal = 0.5;
inline constexpr double kIdleGoalShare = 0.01; // of one core
inline constexpr int kMessages = 300;
inline constexpr double kFrameGapGoalMs = 33;
inline constexpr double kScrollMemoryGoal = 0.05;
inline constexpr qreal kScrollStepPx = 120;
// A turn of the wheel at a steady pace, slower than the pictures' decoding
// waits for (2,000 px/s): the pictures it scrolls through are decoded as
// they come into view. From the end upwards for kWheelMs.
inline constexpr qreal kWheelStepPx = 32;
inline constexpr qint64 kWheelMs = 8'000;
inline constexpr qint64 kArrivePictureBytes = 8 * 1024 * 1024;
inline constexpr int kArriveRuns = 3;
inline constexpr int kArriveIdleMs = 3000;
inline constexpr double kArriveGapGoalMs = 100;

inline QString relayPath() { return QStringLiteral(QYV_RELAY_PATH); }

// Children: this program again, in one of its modes.
// `--window [--send]` (part 1), `--conversation`, `--restored`,
// `--restored-inline` (part 3), `--arrive <shape>` (part 4).
int runWindowChild(int argc, char *argv[], bool send);
int runConversationChild(int argc, char *argv[]);
int runRestoredChild(int argc, char *argv[], bool inlinePictures);
int runArriveChild(int argc, char *argv[], const QString &shape);

// The parent's parts; each prints its figures against its goals.
bool runCpu(const QString &dataDir);
bool runStart(const QString &dataDir);
bool runScroll();
bool runArrive();
// Part 3's floor alone: the minimal window's frame gaps.
void printReferenceGaps();

// The environment of a child: a key that is no secret and its data folder.
QProcessEnvironment childEnvironment(const QString &dataDir);
// The X server this program draws on, when it can be found; -1 otherwise.
qint64 findXServer();
// Runs this program again as a child with the arguments, in a data folder of
// its own, and returns the words of its output line that begins with tag; or
// nothing, saying why, when it prints none.
std::optional<QList<QByteArray>> childFigures(const QString &label, const QStringList &arguments,
                                              const QByteArray &tag, int timeoutMs);

} // namespace ChatScreenBench
