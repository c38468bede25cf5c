#include "cli.h"
#include "save_to_downloads.h"
#include "snack_bar_host.h"

#include <QElapsedTimer>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define QYV_ISATTY _isatty
#define QYV_FILENO _fileno
#else
#include <unistd.h>
#define QYV_ISATTY isatty
#define QYV_FILENO fileno
#endif

namespace Cli {

namespace {

// Keeps the message the saving routine shows at its end.
class MessageHost : public SnackBarHost
{
public:
    QString message;
    void showSnackBar(const QString &text) override { message = text; }
};

// The progress on one terminal line, redrawn in place; without a terminal,
// one line per phase (and the last count before the save).
class ProgressLine
{
public:
    ProgressLine()
        : m_isTerminal(QYV_ISATTY(QYV_FILENO(stdout)) != 0)
    {
        m_sinceDraw.start();
    }

    void report(const ImageDownloadProgress &progress)
    {
        const QString line = progress.message() + QStringLiteral(" · ") + progress.progressLabel();
        const bool phaseChanged = !m_phase || *m_phase != progress.phase();
        if (m_isTerminal) {
            // Chunks may come thousands of times a second; a terminal needs
            // far fewer redraws.
            if (phaseChanged || m_sinceDraw.elapsed() >= 50) {
                draw(line);
                m_sinceDraw.restart();
            }
        } else {
            if (phaseChanged && m_phase == ImageDownloadPhase::Downloading && m_pending != m_printed)
                print(m_pending);
            if (phaseChanged)
                print(line);
        }
        m_pending = line;
        m_phase = progress.phase();
    }

    void finish()
    {
        if (m_isTerminal && m_drawn)
            write(QStringLiteral("\n"));
    }

private:
    void draw(const QString &line)
    {
        write(QStringLiteral("\r") + line + QStringLiteral("\x1b[K"));
        m_drawn = true;
    }
    void print(const QString &line)
    {
        write(line + u'\n');
        m_printed = line;
    }
    static void write(const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }

    bool m_isTerminal;
    bool m_drawn = false;
    std::optional<ImageDownloadPhase> m_phase;
    QString m_pending;
    QString m_printed;
    QElapsedTimer m_sinceDraw;
};

} // namespace

QCoro::Task<int> runSave(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("name"), QStringLiteral("type")}, {}))
        co_return kUsage;
    if (options.positional().size() != 1)
        co_return usageError(QStringLiteral("save takes exactly one URL"));

    // The same record the chat screen would hand to the download control.
    const GeneratedImageAsset image(options.positional().first(), options.value(QStringLiteral("name")).value_or(QString()),
                                    options.value(QStringLiteral("type")).value_or(QString()));
    MessageHost host;
    ProgressLine line;
    bool completed = false;
    // Named, not built inside the co_await (g++ 12 destroys such a
    // temporary twice).
    ImageDownloadProgressCallback onProgress = [&](const ImageDownloadProgress &progress) {
        line.report(progress);
        completed = progress.phase() == ImageDownloadPhase::Completed;
    };
    QCoro::Task<> save = downloadImagePlatform(image, &host, std::move(onProgress));
    co_await std::move(save);
    line.finish();
    if (completed) {
        out(host.message);
        co_return kOk;
    }
    err(host.message);
    co_return kFailed;
}

} // namespace Cli
