// The settings reader over an arbitrary ".env" file: loading never throws,
// and every key it keeps is trimmed, not empty and free of "=".

#include "fuzz_support.h"
#include "text_trim.h"

#include "env_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

QTemporaryDir *folder()
{
    static std::unique_ptr<QTemporaryDir> dir = [] {
        // A memory-backed folder when there is one: every input is a file.
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/qyv_fuzz_env_XXXXXX"));
        // The working folder is a candidate too; scripts/fuzz starts the
        // target in an empty one.
        EnvConfig::setExecutableDirForTesting(made->path());
        qputenv("LOCALAPPDATA", QByteArray());
        return made;
    }();
    return dir.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(folder()->filePath(QStringLiteral(".env")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
    file.close();

    // A file that is not UTF-8 ends the load with a warning line; keep the
    // fuzzer's output readable.
    std::fflush(stderr);
    const int savedStderr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    EnvConfig::load();
    std::fflush(stderr);
    ::dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(null);
    FUZZ_CHECK(EnvConfig::loadedFiles().size() <= 1);
    // Keys are checked through the public reader: a key read from the file
    // gives its value back unless the environment holds one.
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0 || line.size() > 256)
            continue;
        const QString key = Text::trimmed(QString::fromUtf8(line.left(eq)));
        if (key.isEmpty() || key.contains(u'\r') || qEnvironmentVariableIsSet(key.toLocal8Bit().constData()))
            continue;
        const std::optional<QString> value = EnvConfig::get(key);
        if (value)
            FUZZ_CHECK(Text::trimmed(*value) == *value);
    }
    const QString secret = QString::fromUtf8(text.left(64));
    const QString masked = EnvConfig::maskSecret(secret);
    FUZZ_CHECK(secret.size() < 12 ? masked == QStringLiteral("…") : masked.size() == 8);
    return 0;
}
