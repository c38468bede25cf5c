// qyv-relay: a local OpenAI-compatible chat-completions relay for demos and
// end-to-end tests. It needs no key and no network; see relay_server.h.

#include "diagnostics.h"
#include "package_signing.h"
#include "relay_server.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

// Exit codes: 1 when the server cannot listen, 2 for a mistake on the command line.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A reply holds the picture as Base64 in one JSON text.
constexpr int kMaxImageBytes = 256 * 1024 * 1024;

// This text is written by hand, apart from the option table in main(), so a new option or a
// changed range has to be entered in both.
void printHelp()
{
    Diagnostics::writeLine(stdout, QStringLiteral(
        "Usage: qyv-relay [--port N] [--delay-ms N] [--fail-status N] [--shape NAME] [--image-bytes N]\n"
        "                 [--stream [--progress-ms N] [--stream-shape NAME]] [--gateway-cutoff-s N]\n"
        "\n"
        "A local OpenAI-compatible chat-completions relay: every chat request gets a\n"
        "drawn PNG, linked from the reply and served from memory; GET /v1/models lists\n"
        "a few image and chat models. Listens on 127.0.0.1. With QYV_RELAY_API_KEY set\n"
        "in its environment, requests without that bearer key are answered with 401.\n"
        "\n"
        "Options:\n"
        "  --port N          port to listen on (0: any free port; default 0)\n"
        "  --delay-ms N      answer chat requests after N milliseconds\n"
        "  --fail-status N   answer chat requests with HTTP status N (200-599) and an error body\n"
        "  --shape NAME      reply shape: markdown (a link, the default), message-images,\n"
        "                    b64-json, data-url, responses or gemini (the picture inline)\n"
        "  --image-bytes N   answer every chat request with one picture of about N bytes\n"
        "                    (random colours, made at start) instead of a drawn one\n"
        "  --image-delay-ms N  answer the linked pictures after N milliseconds\n"
        "  --stream          answer requests with \"stream\":true as server-sent events: a\n"
        "                    progress line every --progress-ms while the picture is made\n"
        "                    (--delay-ms), then the picture\n"
        "  --progress-ms N   milliseconds between progress lines (default 1000)\n"
        "  --stream-shape NAME  where a streamed picture goes: content (Markdown in\n"
        "                    delta.content, the default) or images (delta.images)\n"
        "  --gateway-cutoff-s N  answer a request without a stream that takes longer than\n"
        "                    N seconds, after N seconds, with a gateway's 524 page\n"
        "  --offer-version V         serve /update/version.json offering version V and its zip package\n"
        "  --package-dir DIR         the package holds DIR (without .env); default: a stand-in build\n"
        "  --package-file ZIP        the package is ZIP, served as it is\n"
        "  --package-delay-ms N      answer the package after N milliseconds\n"
        "  --package-fail-status N   answer the package with HTTP status N\n"
        "  --sign-key FILE           sign the package with this Ed25519 private key (PEM as openssl\n"
        "                            genpkey -algorithm ed25519 writes it, or libsodium's raw key) and\n"
        "                            name the signature in the manifest; without it the package is unsigned\n"
        "  --help            show this help\n"
        "\n"
        "The first line of output is \"qyv-relay listening on http://127.0.0.1:<port>\";\n"
        "then one line per request: method, path, status, body bytes, time."));
}

// Returns the exit code, so that main() can report a mistake and leave in one statement.
int usageError(const QString &message)
{
    Diagnostics::writeLine(stderr, QStringLiteral("qyv-relay: ") + message);
    Diagnostics::writeLine(stderr, QStringLiteral("Try 'qyv-relay --help'."));
    return kExitUsage;
}

// Both bounds are inclusive. Text that is no whole number, such as "12x" or an empty value, gives
// nullopt, and so does a number too large for int.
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
    // QCoreApplication::arguments() is not available yet, so the raw arguments are decoded here.
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    Relay::Settings settings;
    // Taken from the environment, not from an option, which keeps the key out of the process's
    // argument list. It is empty when the variable is unset.
    settings.requiredKey = qgetenv("QYV_RELAY_API_KEY");
    // Each option takes one value; apply() returns an error text, empty when
    // the value is taken. A new option is one row here.
    struct Option {
        QString name;
        std::function<QString(const QString &value)> apply;
    };
    // Builds the apply() of a numeric row. The inner lambda copies the bounds and the store
    // function, because it runs long after this call has returned. For "--port 70000" it returns
    // "takes a whole number from 0 to 65535, not '70000'", and main() puts the option's name in
    // front.
    const auto number = [](int low, int high, std::function<void(int)> store) {
        return [=](const QString &value) {
            const std::optional<int> parsed = parseNumber(value, low, high);
            // The user's text is filled in last, so a "%1" inside it is not taken for a place
            // marker.
            if (!parsed)
                return QStringLiteral("takes a whole number from %1 to %2, not '%3'").arg(low).arg(high).arg(value);
            store(*parsed);
            return QString();
        };
    };
    // The rows keep references to settings, which lives in main() as well. They are applied in
    // table order, not in the order typed; that makes no difference, because each row writes a
    // field of its own. The largest delay, 24 * 3600 * 1000 = 86400000, fits an int, and the
    // port's upper bound fits the quint16 it is cast to.
    const QList<Option> options = {
        {QStringLiteral("port"), number(0, 65535, [&](int v) { settings.port = quint16(v); })},
        {QStringLiteral("delay-ms"), number(0, 24 * 3600 * 1000, [&](int v) { settings.delayMs = v; })},
        {QStringLiteral("fail-status"), number(200, 599, [&](int v) { settings.failStatus = v; })},
        {QStringLiteral("image-bytes"), number(1, kMaxImageBytes, [&](int v) { settings.imageBytes = v; })},
        {QStringLiteral("image-delay-ms"), number(0, 24 * 3600 * 1000, [&](int v) { settings.imageDelayMs = v; })},
        {QStringLiteral("shape"), [&](const QString &v) {
             // The same list decides what is accepted and what the message offers, so the two
             // cannot drift apart.
             if (!Relay::Settings::shapes().contains(v))
                 return QStringLiteral("takes one of %1, not '%2'").arg(Relay::Settings::shapes().join(QStringLiteral(", ")), v);
             settings.shape = v;
             return QString();
         }},
        {QStringLiteral("progress-ms"), number(1, 3600 * 1000, [&](int v) { settings.progressMs = v; })},
        {QStringLiteral("stream-shape"), [&](const QString &v) {
             if (!Relay::Settings::streamShapes().contains(v))
                 return QStringLiteral("takes one of %1, not '%2'").arg(Relay::Settings::streamShapes().join(QStringLiteral(", ")), v);
             settings.streamShape = v;
             return QString();
         }},
        {QStringLiteral("gateway-cutoff-s"), number(1, 24 * 3600, [&](int v) { settings.gatewayCutoffS = v; })},
        {QStringLiteral("offer-version"), [&](const QString &v) { settings.update.version = v; return QString(); }},
        {QStringLiteral("package-dir"), [&](const QString &v) { settings.update.packageDir = v; return QString(); }},
        {QStringLiteral("package-file"), [&](const QString &v) {
             // Checked at the start, so a mistyped name is a usage error rather than a failure
             // when the package is requested.
             if (!QFileInfo(v).isFile())
                 return QStringLiteral("no such file: ") + v;
             settings.update.packageFile = v;
             return QString();
         }},
        {QStringLiteral("package-delay-ms"), number(0, 24 * 3600 * 1000, [&](int v) { settings.update.packageDelayMs = v; })},
        {QStringLiteral("package-fail-status"), number(200, 599, [&](int v) { settings.update.packageFailStatus = v; })},
        {QStringLiteral("sign-key"), [&](const QString &v) {
             std::string error;
             // The key is loaded while the options are read, so an unusable one ends the program
             // before it listens. Without this option the field is left as it was.
             settings.update.signingKey = PackageSigning::SigningKey::fromFile(QFile::encodeName(v).toStdString(), &error);
             if (!settings.update.signingKey)
                 return QStringLiteral("cannot use '%1': %2").arg(v, QString::fromStdString(error));
             return QString();
         }},
    };

    // parse() is used rather than process(), which would print and exit by itself and needs an
    // application object. Here main() words the errors and picks the exit code.
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show this help"));
    parser.addOption(help);
    // A switch without a value, so it stands outside the table, whose rows each take one.
    const QCommandLineOption stream(QStringLiteral("stream"), QStringLiteral("answer streamed requests with events"));
    parser.addOption(stream);
    // The value name is what makes the parser expect a value after the option; without it the
    // option would be a plain switch.
    for (const Option &option : options)
        parser.addOption(QCommandLineOption(option.name, QString(), QStringLiteral("value")));
    if (!parser.parse(args))
        return usageError(parser.errorText());
    // Comes before the values are checked, so "--help --port x" shows the help and returns 0. An
    // option the parser does not know has already failed above.
    if (parser.isSet(help)) {
        printHelp();
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    settings.stream = parser.isSet(stream);
    // Options not given are skipped, which leaves their defaults in settings. When one is
    // repeated, value() returns the last: "--port 1 --port 2" gives 2.
    for (const Option &option : options) {
        if (!parser.isSet(option.name))
            continue;
        // The first problem ends the program, so half-filled settings do not reach the server.
        if (const QString problem = option.apply(parser.value(option.name)); !problem.isEmpty())
            return usageError(QStringLiteral("--") + option.name + u' ' + problem);
    }

    // Drawing text needs a GUI application, never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is built, so the variable has to be set
    // before it. A value the user has set is kept.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("qyv-relay"));

    // Built after the options have been applied, as it is given the settings here.
    Relay::RelayServer server(settings);
    QString error;
    // Must succeed before the address is announced, since a script may connect as soon as it reads
    // that line.
    if (!server.listen(&error)) {
        Diagnostics::writeLine(stderr, QStringLiteral("qyv-relay: cannot listen on 127.0.0.1:%1: %2").arg(settings.port).arg(error));
        return kExitFailed;
    }
    // The address is asked for after listening has begun: with port 0 the system picks a free
    // port, and its number is not known earlier.
    Diagnostics::writeLine(stdout, QStringLiteral("qyv-relay listening on ") + QString::fromLatin1(server.baseUrl()));
    // Requests are served from this event loop.
    return app.exec();
}
