// A process that downloads one update package as the app does, for tests
// that kill it or starve it of disk: package_download_child URL FOLDER.
// Prints the saved path (exit 0) or the failure in words (exit 1).

#include "errors.h"
#include "update_service.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <cstdio>

namespace {

int g_status = 1;

QCoro::Task<void> download(QUrl url, QString folder)
{
    UpdateSettings settings;
    settings.downloadsFolder = folder;
    const UpdateService service(settings);
    try {
        QCoro::Task<QString> call =
            service.downloadPortablePackage({}, UpdatePackageType::ZipPackage, url, QStringLiteral("9.9.9"));
        const QString path = co_await call;
        std::printf("%s\n", path.toUtf8().constData());
        g_status = 0;
    } catch (const std::exception &e) {
        std::printf("%s\n", e.what());
    }
    std::fflush(stdout);
    // The download may end before the event loop runs; exit from inside it.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(g_status); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    const QString folder = QString::fromLocal8Bit(argv[2]);
    download(url, folder);
    return app.exec();
}
