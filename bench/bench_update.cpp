// The update package download, side by side with curl: a large package from
// a loopback server, streamed to disk, with the growth of this process's
// memory while it runs; then the time the signature check of the package
// holds the window's thread.
//
//   bench_update [--size MiB] [--runs N]
//
// The server runs in a child process (server_child.h).

#include "bench_support.h"
#include "loopback_server.h"
#include "server_child.h"
#include "package_signature.h"
#include "package_signing.h"
#include "sha256_digest.h"
#include "update_service.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

using Bench::curlOnce;
using Bench::kMiB;
using Bench::print;
using Bench::resetPeak;
using Bench::statusKiB;

// The child's side of the program: main returns this result as the exit code, and none of the
// measuring code runs in that process.
int serve(qint64 size)
{
    TestSupport::LoopbackServer server;
    return Bench::serveChild(server, size, "application/zip");
}

// Bridges the awaited download to plain code that waits in an event loop. Apart from the task, the
// parameters refer to the caller's locals, so the caller must not return before done is set.
QCoro::Task<void> settle(QCoro::Task<QString> task, QString &file, QString &failure, bool &done, QEventLoop &loop)
{
    try {
        file = co_await std::move(task);
    } catch (...) {
        // Nobody awaits the task settle returns, so an exception that left it would go unnoticed;
        // it is handed over as text instead.
        failure = errorText(std::current_exception());
    }
    // Set before quit(), because quit() has no effect on a loop that is not running yet. The
    // caller looks at done to tell whether it still has to enter the loop.
    done = true;
    loop.quit();
}

// Negative values mean that nothing was measured; main keeps only times above 0 when it looks for
// the best.
struct Figures
{
    double seconds = -1;
    qint64 growthKiB = -1;
};

// Downloads the package once and measures it. An empty digest gives the plain run and a real one
// the checked run, so the gap between the two shows what the check costs.
Figures oursOnce(const QUrl &url, const QString &folder, const QString &digest)
{
    UpdateSettings settings;
    settings.downloadsFolder = folder;
    const UpdateService service(settings);
    qint64 reports = 0;
    const UpdateProgressCallback onProgress = [&reports](const UpdateDownloadProgress &) { ++reports; };

    // The current size is read and then the peak is reset, so that the peak read at the end
    // belongs to this download and not to an earlier one. With 40 MiB before and a peak of 52 MiB
    // the growth is 12 MiB.
    const qint64 before = statusKiB("VmRSS");
    resetPeak();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QString file;
    QString failure;
    bool done = false;
    settle(service.downloadPortablePackage(onProgress, UpdatePackageType::ZipPackage, url, QStringLiteral("9.9.9"), digest),
           file, failure, done, loop);
    // The download may already have ended inside the call above, for instance by failing at once;
    // entering the loop then would wait for a quit() that has already passed.
    if (!done)
        loop.exec();
    Figures figures;
    // The clock is read before the printing and the removal of the file, so neither counts as
    // download time.
    figures.seconds = double(timer.nsecsElapsed()) / 1e9;
    figures.growthKiB = statusKiB("VmHWM") - before;
    if (!failure.isEmpty()) {
        print(QStringLiteral("  download failed: ") + failure);
        figures.seconds = -1;
    } else {
        print(QStringLiteral("  %1 progress reports").arg(reports));
        QFile::remove(file);
    }
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The server branch has to leave here, before options are read and a server child is started
    // for the measurements.
    if (const std::optional<qint64> size = Bench::serveSize(argc, argv))
        return serve(*size);

    const Bench::SizeAndRuns options = Bench::sizeAndRuns(512, 3);
    const qint64 sizeMiB = options.sizeMiB;
    const int runs = options.runs;
    const qint64 size = sizeMiB * 1024 * 1024;

    QProcess server;
    const QString port = Bench::startServerChild(server, size);
    if (port.isEmpty())
        return 1;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/Qyv_Tamblor_v9.9.9.zip").arg(port));
    QTemporaryDir folder;
    const bool haveCurl = !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();

    // The digest the manifest would name for the served bytes.
    Sha256Digest expected;
    // The expected bytes are generated again in pieces of 1 MiB, so hashing 512 MiB never holds
    // the whole package in memory.
    for (qint64 offset = 0; offset < size; offset += 1 << 20)
        expected.addData(TestSupport::generatedBodyBytes(offset, std::min<qint64>(1 << 20, size - offset)));
    const QString digest = QString::fromLatin1(expected.hexResult());

    print(QStringLiteral("update package download, %1 MiB, %2 runs each (best kept)").arg(sizeMiB).arg(runs));
    // 1e18 stands for "no result yet". If bestCurl still has it after the runs, curl is missing or
    // failed each time, and the comparison is left out.
    double bestPlain = 1e18;
    double bestChecked = 1e18;
    double bestCurl = 1e18;
    qint64 worstGrowth = 0;
    for (int run = 0; run < runs; ++run) {
        const Figures plain = oursOnce(url, folder.path(), {});
        const Figures checked = oursOnce(url, folder.path(), digest);
        const double theirs = haveCurl ? curlOnce(url, folder.path()) : -1;
        print(QStringLiteral("  run %1: qyv %2 s, qyv with SHA-256 check %3 s, curl %4 s (memory +%5 / +%6 MiB)")
                  .arg(run + 1)
                  .arg(plain.seconds, 0, 'f', 3)
                  .arg(checked.seconds, 0, 'f', 3)
                  .arg(theirs, 0, 'f', 3)
                  .arg(double(plain.growthKiB) / 1024.0, 0, 'f', 1)
                  .arg(double(checked.growthKiB) / 1024.0, 0, 'f', 1));
        // A failed run reports -1, which min() would otherwise keep as the fastest time.
        if (plain.seconds > 0)
            bestPlain = std::min(bestPlain, plain.seconds);
        if (checked.seconds > 0)
            bestChecked = std::min(bestChecked, checked.seconds);
        if (theirs > 0)
            bestCurl = std::min(bestCurl, theirs);
        // The largest growth is kept, where the times keep the smallest: memory has a ceiling to
        // stay under. Starting at 0 hides a negative growth.
        worstGrowth = std::max({worstGrowth, plain.growthKiB, checked.growthKiB});
    }
    const double plainMBs = double(size) / kMiB / bestPlain;
    const double checkedMBs = double(size) / kMiB / bestChecked;
    print(QStringLiteral("qyv update:               %1 MiB/s").arg(plainMBs, 0, 'f', 1));
    print(QStringLiteral("qyv update, digest check: %1 MiB/s").arg(checkedMBs, 0, 'f', 1));
    if (bestCurl < 1e18) {
        const double curlMBs = double(size) / kMiB / bestCurl;
        print(QStringLiteral("curl -o:                  %1 MiB/s").arg(curlMBs, 0, 'f', 1));
        print(QStringLiteral("ratio:      %1, with digest check %2 (target >= 0.80)")
                  .arg(plainMBs / curlMBs, 0, 'f', 2)
                  .arg(checkedMBs / curlMBs, 0, 'f', 2));
    } else {
        print(QStringLiteral("curl -o:    not available"));
    }
    print(QStringLiteral("memory growth while downloading: %1 MiB at most (target <= 32)")
              .arg(double(worstGrowth) / 1024.0, 0, 'f', 1));

    // The check runs on the window's thread between the download and the
    // hand-off: the whole file, through a read-only mapping.
    const QString package = QDir(folder.path()).filePath(QStringLiteral("signed.zip"));
    {
        // The inner block closes the file, which writes out what is still buffered, before it is
        // signed and checked below.
        QFile out(package);
        out.open(QIODevice::WriteOnly);
        for (qint64 offset = 0; offset < size; offset += 1 << 20)
            out.write(TestSupport::generatedBodyBytes(offset, std::min<qint64>(1 << 20, size - offset)));
    }
    // The key pair is made for this run alone, and its public half is the only key the check is
    // given.
    const PackageSigning::SigningKey key = PackageSigning::SigningKey::generate();
    const std::string signature = key.signFile(QFile::encodeName(package).toStdString());
    double bestCheck = 1e18;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const PackageSignature::Check check = PackageSignature::verifyFile(
            QFile::encodeName(package).toStdString(), signature, {key.publicKeyBase64()});
        // Taken before the result is looked at, so printing a failure does not add to the time.
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!check.verified())
            print(QStringLiteral("  signature check failed: ") + QString::fromStdString(check.detail));
        bestCheck = std::min(bestCheck, seconds);
    }
    // A Windows package is about 64 MiB.
    const double per64 = bestCheck * 1000.0 * 64.0 / double(sizeMiB);
    // The best time is scaled linearly to 64 MiB: 0.8 s for 512 MiB gives 0.8 * 1000 * 64 / 512 =
    // 100 ms.
    print(QStringLiteral("signature check:          %1 MiB/s, %2 ms for 64 MiB (target <= 200 ms)")
              .arg(double(size) / kMiB / bestCheck, 0, 'f', 1)
              .arg(per64, 0, 'f', 0));
    Bench::stopServerChild(server);
    return 0;
}
