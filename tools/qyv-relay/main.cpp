// qyv-relay: a local OpenAI-compatible chat-completions relay for demos and
// end-to-end tests. It needs no key and no network; see relay_server.h.

#include "relay_server.h"

#include <QGuiApplication>

#include <cstdio>
#include <optional>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void writeTo(FILE *stream, const QString &text)
{
    const QByteArray bytes = (text + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void printHelp()
{
    writeTo(stdout, QStringLiteral(
        "Usage: qyv-relay [--port N] [--delay-ms N] [--fail-status N]\n"
        "\n"
        "A local OpenAI-compatible chat-completions relay: every chat request gets a\n"
        "drawn PNG, linked from the reply and served from memory. Listens on 127.0.0.1.\n"
        "\n"
        "Options:\n"
        "  --port N          port to listen on (0: any free port; default 0)\n"
        "  --delay-ms N      answer chat requests after N milliseconds\n"
        "  --fail-status N   answer chat requests with HTTP status N (200-599) and an error body\n"
        "  --help            show this help\n"
        "\n"
        "The first line of output is \"qyv-relay listening on http://127.0.0.1:<port>\";\n"
        "then one line per request: method, path, status, body bytes, time."));
}

int usageError(const QString &message)
{
    writeTo(stderr, QStringLiteral("qyv-relay: ") + message);
    writeTo(stderr, QStringLiteral("Try 'qyv-relay --help'."));
    return kExitUsage;
}

std::optional<int> parseNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    // Arguments are read before the application exists, so that --help and
    // usage errors never need a display.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    Relay::Settings settings;
    for (int i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        std::optional<QString> value;
        if (const qsizetype eq = name.indexOf(u'='); name.startsWith(QLatin1String("--")) && eq > 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            printHelp();
            return 0;
        }
        struct Numeric {
            const char *name;
            int low;
            int high;
        };
        static const Numeric numerics[] = {
            {"--port", 0, 65535},
            {"--delay-ms", 0, 24 * 3600 * 1000},
            {"--fail-status", 200, 599},
        };
        const Numeric *option = nullptr;
        for (const Numeric &n : numerics) {
            if (name == QLatin1String(n.name))
                option = &n;
        }
        if (!option)
            return usageError(QStringLiteral("unknown option '%1'").arg(name));
        if (!value) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("%1 needs a value").arg(name));
            value = args.at(++i);
        }
        const std::optional<int> number = parseNumber(*value, option->low, option->high);
        if (!number) {
            return usageError(QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
                                  .arg(name).arg(option->low).arg(option->high).arg(*value));
        }
        if (name == QLatin1String("--port"))
            settings.port = quint16(*number);
        else if (name == QLatin1String("--delay-ms"))
            settings.delayMs = *number;
        else
            settings.failStatus = *number;
    }

    // Drawing text needs a GUI application, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("qyv-relay"));

    Relay::RelayServer server(settings);
    QString error;
    if (!server.listen(&error)) {
        writeTo(stderr, QStringLiteral("qyv-relay: cannot listen on 127.0.0.1:%1: %2").arg(settings.port).arg(error));
        return kExitFailed;
    }
    writeTo(stdout, QStringLiteral("qyv-relay listening on ") + QString::fromLatin1(server.baseUrl()));
    return app.exec();
}
