// qyv-relay: a local OpenAI-compatible chat-completions relay for demos and
// end-to-end tests. It needs no key and no network; see relay_server.h.

#include "relay_server.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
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
        "  --offer-version V         serve /update/version.json offering version V and its zip package\n"
        "  --package-dir DIR         the package holds DIR (without .env); default: a stand-in build\n"
        "  --package-delay-ms N      answer the package after N milliseconds\n"
        "  --package-fail-status N   answer the package with HTTP status N\n"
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
    // Each option takes one value ("--name V" or "--name=V"); apply() returns an
    // error text, empty when the value is taken. A new option is one row here.
    struct Option {
        QString name;
        std::function<QString(const QString &value)> apply;
    };
    const auto number = [](int low, int high, std::function<void(int)> store) {
        return [=](const QString &value) {
            const std::optional<int> parsed = parseNumber(value, low, high);
            if (!parsed)
                return QStringLiteral("takes a whole number from %1 to %2, not '%3'").arg(low).arg(high).arg(value);
            store(*parsed);
            return QString();
        };
    };
    const QList<Option> options = {
        {QStringLiteral("--port"), number(0, 65535, [&](int v) { settings.port = quint16(v); })},
        {QStringLiteral("--delay-ms"), number(0, 24 * 3600 * 1000, [&](int v) { settings.delayMs = v; })},
        {QStringLiteral("--fail-status"), number(200, 599, [&](int v) { settings.failStatus = v; })},
        {QStringLiteral("--offer-version"), [&](const QString &v) { settings.update.version = v; return QString(); }},
        {QStringLiteral("--package-dir"), [&](const QString &v) { settings.update.packageDir = v; return QString(); }},
        {QStringLiteral("--package-delay-ms"), number(0, 24 * 3600 * 1000, [&](int v) { settings.update.packageDelayMs = v; })},
        {QStringLiteral("--package-fail-status"), number(200, 599, [&](int v) { settings.update.packageFailStatus = v; })},
    };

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
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const Option &o) { return o.name == name; });
        if (option == options.end())
            return usageError(QStringLiteral("unknown option '%1'").arg(name));
        if (!value) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("%1 needs a value").arg(name));
            value = args.at(++i);
        }
        if (const QString problem = option->apply(*value); !problem.isEmpty())
            return usageError(name + u' ' + problem);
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
