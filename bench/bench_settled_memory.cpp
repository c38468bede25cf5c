// The app's memory once it has settled, against the minimal window:
// `bench_settled_memory [--runs N] [--breakdown]`. Each run starts the program
// with QYV_REPORT_FIRST_FRAME=stay, waits for its first frame, lets it run
// for 2 s more (what loads just after the first frame counts too), then reads
// its resident memory (VmRSS) and its proportional set size (PSS, summed
// over the process and every process it started) and ends it. The app runs
// with an empty history and with one of 1,000 conversations; runs of the app
// and the minimal window alternate, and the figures are medians.
// A second reading, 6 s after the first frame, is printed for information:
// the app's start-up update check (and the network stack it sets up) runs
// 3 s after the first frame, and lands between the two.
// --breakdown also prints where the app's resident memory goes beyond the
// minimal window's, by mapping and by kind (fonts, QML, pictures, history,
// network stack, drawing, heap). Run it under
// `xvfb-run -a -s "-screen 0 1280x900x24"`.

#include "bench_support.h"

#include <QDirIterator>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

namespace {

using Bench::print;

// Both waits count from the moment the first-frame line is seen. runSettled sleeps for kSettleMs,
// reads, then sleeps only for the difference, 6000 - 2000 = 4000 ms, so kLaterMs has to stay the
// larger of the two.
constexpr int kSettleMs = 2000;
constexpr int kLaterMs = 6000;
// The highest accepted ratio of the median resident sizes: beside a minimal window of 100 MiB the
// app may take 115 MiB.
constexpr double kSettledGoal = 1.15;

// The figures of one run, in KiB. The two resident sizes cover the started process alone while
// pssKb sums its whole tree, so they are not parts of one total. rssByMapping stays empty unless a
// breakdown was asked for.
struct Settled {
    double rssKb = 0;
    double pssKb = 0;
    double laterRssKb = 0;
    QMap<QString, double> rssByMapping;
};

// The child inherits the caller's environment, which carries the display and library settings it
// needs. insert() replaces a variable that is already set, so the caller's own key and data folder
// do not reach the child.
QProcessEnvironment childEnvironment(const QString &dataDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("bench-key-not-secret"));
    env.insert(QStringLiteral("QYV_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("QYV_REPORT_FIRST_FRAME"), QStringLiteral("stay"));
    return env;
}

// A process may end between being listed and being read. Its file then fails to open, the empty
// result makes fieldKb return 0, and it adds nothing to a sum.
QByteArray readProc(qint64 pid, const char *file)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The field is passed with its colon, so "Pss:" does not also match "Pss_Anon:". From "VmRSS:
// 51200 kB" the rest is trimmed to "51200 kB" and 51200 is returned. A missing field gives 0, the
// same as a real zero.
double fieldKb(const QByteArray &text, const QByteArray &field)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble();
    }
    return 0;
}

// The process and every process below it.
QList<qint64> processTree(qint64 pid)
{
    QList<qint64> tree{pid};
    // The list grows while it is walked, so the loop uses an index and asks for the size on each
    // turn; appending could invalidate iterators. If 10 started 11 and 12, and 11 started 13, the
    // result is 10, 11, 12, 13.
    for (qsizetype i = 0; i < tree.size(); ++i) {
        // Linux lists children under the thread that created them, so each thread's file is read;
        // the main thread's alone would miss processes started from other threads.
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(tree.at(i)), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            QFile children(tasks.next() + QStringLiteral("/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            // The kernel ends the list with a space, which leaves an empty last piece. Without the
            // check below it would be added as process 0.
            for (const QByteArray &child : children.readAll().split(' ')) {
                if (!child.trimmed().isEmpty())
                    tree.append(child.trimmed().toLongLong());
            }
        }
    }
    return tree;
}

// In smaps a header line opens each mapping and its fields follow, so name carries over from the
// header to the next "Rss:" line. A library is usually mapped in several pieces, and += joins them
// under one path.
QMap<QString, double> rssByMapping(qint64 pid)
{
    QMap<QString, double> byName;
    static const QRegularExpression header(QStringLiteral("^[0-9a-f]+-[0-9a-f]+ "));
    QString name;
    for (const QByteArray &raw : readProc(pid, "smaps").split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (header.match(line).hasMatch()) {
            const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
            // A header holds range, permissions, offset, device and inode, then perhaps a path.
            // Five parts therefore mean no path, and joining from the sixth on keeps a path that
            // contains spaces.
            name = parts.size() >= 6 ? parts.mid(5).join(u' ') : QStringLiteral("[anonymous]");
        } else if (line.startsWith(QLatin1String("Rss:"))) {
            byName[name] += line.mid(4).trimmed().split(u' ').first().toDouble();
        }
    }
    return byName;
}

// The program has to print "first-frame-ms" on its standard output and then keep running. The
// child is killed and waited for on both ways out, so the next run does not overlap with it.
std::optional<Settled> runSettled(const QString &program, const QString &dataDir, bool breakdown)
{
    QProcess child;
    child.setProcessEnvironment(childEnvironment(dataDir));
    child.start(program, {});
    QByteArray out;
    while (!out.contains("first-frame-ms")) {
        // The 30 s apply to each wait for new output, not to the whole start. The wait also fails
        // when the program cannot start or exits early.
        if (!child.waitForReadyRead(30000)) {
            print(QStringLiteral("  %1 gave no first frame: %2 %3")
                      .arg(program, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(600))));
            child.kill();
            child.waitForFinished();
            return std::nullopt;
        }
        out += child.readAllStandardOutput();
    }
    Bench::spin(kSettleMs);
    Settled settled;
    const qint64 pid = child.processId();
    for (qint64 process : processTree(pid)) {
        // PSS divides a shared page among the processes that map it, so it can be added up over
        // the tree; adding resident sizes would count shared pages several times.
        const QByteArray rollup = readProc(process, "smaps_rollup");
        settled.pssKb += fieldKb(rollup, "Pss:");
        if (process == pid)
            settled.rssKb = fieldKb(readProc(process, "status"), "VmRSS:");
    }
    // Read before the second wait, so that the breakdown belongs to the settled figure and not to
    // the later one.
    if (breakdown)
        settled.rssByMapping = rssByMapping(pid);
    Bench::spin(kLaterMs - kSettleMs);
    settled.laterRssKb = fieldKb(readProc(pid, "status"), "VmRSS:");
    child.kill();
    child.waitForFinished();
    return settled;
}

// The patterns are tried from top to bottom and the first match wins, so order matters where a
// path fits two of them. Matching is case-sensitive, and what fits none, such as "[stack]", lands
// in "other code".
QString kindOf(const QString &mapping)
{
    struct Kind { const char *pattern; const char *kind; };
    static const Kind kinds[] = {
        {"/fonts/", "fonts"},
        {"libfreetype|libharfbuzz|libfontconfig", "fonts"},
        {"libQt6Qml|libQt6Quick|QtQml|/qml/|JSGCHeap", "QML and Qt Quick"},
        {"imageformats|libjpeg|libpng|libwebp|libtiff|libQt6Svg", "pictures"},
        {"sqlite|libQt6Sql|sqldrivers", "history"},
        {"libssl|libcrypto|libQt6Network|/tls/|libgssapi|libkrb5|libproxy", "network stack"},
        {"dri/|libLLVM|libGL|libEGL|libgbm|libdrm|libxcb|libX|SYSV", "drawing"},
        {"\\[heap\\]|\\[anonymous\\]", "heap and anonymous"},
    };
    for (const Kind &k : kinds) {
        if (mapping.contains(QRegularExpression(QLatin1String(k.pattern))))
            return QLatin1String(k.kind);
    }
    return QStringLiteral("other code");
}

// value() gives 0 for a name the map lacks, so a mapping only the app has counts in full and one
// only the minimal window has counts as negative.
void printBreakdown(const QMap<QString, double> &app, const QMap<QString, double> &minimal)
{
    QMap<QString, double> byKind;
    QList<std::pair<double, QString>> byMapping;
    QStringList names = app.keys();
    for (const QString &name : minimal.keys()) {
        if (!app.contains(name))
            names.append(name);
    }
    for (const QString &name : names) {
        const double extra = app.value(name) - minimal.value(name);
        byKind[kindOf(name)] += extra;
        // Small differences still count in the kind totals above, so the mappings listed need not
        // add up to them. Both signs pass: -300 KiB is listed, 200 KiB is not.
        if (qAbs(extra) >= 256)
            byMapping.append({extra, name});
    }
    std::sort(byMapping.begin(), byMapping.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    print(QStringLiteral("  where the app's resident memory goes beyond the minimal window's, by kind:"));
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        print(QStringLiteral("    %1 MiB  %2").arg(it.value() / 1024, 7, 'f', 1).arg(it.key()));
    print(QStringLiteral("  by mapping (at least 256 KiB either way):"));
    for (const auto &[extra, name] : byMapping)
        print(QStringLiteral("    %1 MiB  %2").arg(extra / 1024, 7, 'f', 1).arg(name));
}

// Error output goes straight to the terminal, while standard output is held back and shown only on
// failure. Filling may take up to ten minutes.
bool fillHistory(const QString &folder)
{
    QProcess fill;
    fill.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fill.start(QStringLiteral(QYV_BENCH_HISTORY_PATH), {QStringLiteral("--fill"), folder});
    if (!fill.waitForFinished(600'000) || fill.exitCode() != 0) {
        print(QStringLiteral("  could not fill a history: %1").arg(QString::fromUtf8(fill.readAllStandardOutput())));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int runs = 5;
    // Text that is not a number converts to 0, which max() raises to one run; a trailing --runs
    // without a value leaves the default of 5.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());
    const bool breakdown = arguments.contains(QStringLiteral("--breakdown"));

    QTemporaryDir empty;
    QTemporaryDir full;
    // Filled once, before any measuring; all app runs of the second case then use this same
    // folder.
    if (!fillHistory(full.path()))
        return 1;
    print(QStringLiteral("== Settled memory, %1 ms after the first frame: the app against the minimal window,"
                         " %2 alternating runs, medians")
              .arg(kSettleMs).arg(runs));
    bool allMet = true;
    for (const auto &[label, dataDir] : {std::pair{QStringLiteral("empty history"), empty.path()},
                                         std::pair{QStringLiteral("1,000 conversations"), full.path()}}) {
        QList<double> appRss, appPss, baseRss, basePss, appLater, baseLater;
        QMap<QString, double> appMappings, baseMappings;
        for (int run = 0; run < runs; ++run) {
            // The minimal window gets a fresh folder for each run, while the app's folder is kept
            // from run to run.
            QTemporaryDir baseData;
            // The mappings come from the first pair of runs only, so the breakdown is a single
            // sample and need not match the medians exactly.
            const auto app = runSettled(QStringLiteral(QYV_APP_PATH), dataDir, breakdown && run == 0);
            const auto base = runSettled(QStringLiteral(QYV_MINIMAL_PATH), baseData.path(), breakdown && run == 0);
            if (!app || !base)
                return 1;
            appRss << app->rssKb;
            appPss << app->pssKb;
            baseRss << base->rssKb;
            basePss << base->pssKb;
            appLater << app->laterRssKb;
            baseLater << base->laterRssKb;
            if (run == 0) {
                appMappings = app->rssByMapping;
                baseMappings = base->rssByMapping;
            }
        }
        using Bench::median;
        // This is the ratio of two medians, not the median of the per-run ratios. For an even
        // count median() takes the upper middle value: of 4 runs, the third smallest.
        const double rssRatio = median(appRss) / median(baseRss);
        const bool met = rssRatio <= kSettledGoal;
        allMet = allMet && met;
        print(QStringLiteral("  %1: resident app %2 MiB  minimal %3 MiB  ratio %4  goal <= %5 -> %6")
                  .arg(label).arg(median(appRss) / 1024, 0, 'f', 1).arg(median(baseRss) / 1024, 0, 'f', 1)
                  .arg(rssRatio, 0, 'f', 2).arg(kSettledGoal).arg(met ? QStringLiteral("met") : QStringLiteral("NOT met")));
        print(QStringLiteral("      proportional (PSS, process tree) app %1 MiB  minimal %2 MiB  ratio %3")
                  .arg(median(appPss) / 1024, 0, 'f', 1).arg(median(basePss) / 1024, 0, 'f', 1)
                  .arg(median(appPss) / median(basePss), 0, 'f', 2));
        print(QStringLiteral("      %1 ms after the first frame, the update check done: resident app %2 MiB  minimal %3 MiB"
                             "  ratio %4 (for information)")
                  .arg(kLaterMs).arg(median(appLater) / 1024, 0, 'f', 1).arg(median(baseLater) / 1024, 0, 'f', 1)
                  .arg(median(appLater) / median(baseLater), 0, 'f', 2));
        if (breakdown)
            printBreakdown(appMappings, baseMappings);
    }
    Q_UNUSED(allMet);
    return 0;
}
