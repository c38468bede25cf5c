#pragma once

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class HistoryStore;
struct UpdateSettings;

namespace Cli {

// Exit codes of the command line.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// One command: its name, the usage line shown by --help, and what it runs
// with the arguments that follow its name.
struct Command
{
    QString name;
    QString usage;
    QString summary;
    std::function<QCoro::Task<int>(const QStringList &args)> run;
};

// Every command of the program, in the order --help lists them.
const QList<Command> &commands();

// A field of the one-line-per-record output (history, pictures): tabs and
// line ends inside it would break the record, so they (and the backslash)
// are written as \t, \n, \r and \\.
QString oneLine(QString text);

// The line with control characters other than tab and line feed (and the
// marks that turn the direction of text) written as \xHH or \u{HHHH}.
QString terminalSafe(const QString &line);

// Output helpers: UTF-8 text with a line end, made terminalSafe.
void out(const QString &line);
void err(const QString &line);

// A wrong command or option: prints the message and a pointer to --help;
// returns the usage exit code.
int usageError(const QString &message);

// The options of one command ("--name VALUE", "--name=VALUE" and flags, read
// by QCommandLineParser), with everything else collected as positional
// arguments.
class Options
{
public:
    // valueOptions take a value, flags do not. Returns false (and prints the
    // error) on an unknown option or a missing value.
    bool parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flags);

    // The value of an option (its last one when given several times), and
    // all of them in order.
    std::optional<QString> value(const QString &name) const;
    QStringList values(const QString &name) const { return m_values.value(name); }
    bool isSet(const QString &flag) const;
    const QStringList &positional() const { return m_positional; }

private:
    QHash<QString, QStringList> m_values;
    QSet<QString> m_flags;
    QStringList m_positional;
};

// The commands, defined in their own files.
QCoro::Task<int> runConfig(const QStringList &args);
QCoro::Task<int> runCheckUpdate(const QStringList &args);
QCoro::Task<int> runUpdate(const QStringList &args);
QCoro::Task<int> runSignPackage(const QStringList &args);
QCoro::Task<int> runGenerate(const QStringList &args);
QCoro::Task<int> runSave(const QStringList &args);
QCoro::Task<int> runHistory(const QStringList &args);
QCoro::Task<int> runPictures(const QStringList &args);
QCoro::Task<int> runProfile(const QStringList &args);
QCoro::Task<int> runModels(const QStringList &args);

// Applies the profile of that name for this run, or the chosen one when no
// name is given; false (after telling why) when there is no such profile.
QCoro::Task<bool> applyProfileOption(const std::optional<QString> &name);

// The address of --manifest, when given, into settings: false (after a usage
// error) when it is not an http or https address.
bool applyManifestOption(const Options &options, UpdateSettings &settings);

// The history of this user, opened for a command that reads or changes it;
// what the opening found (a damaged file set aside, a folder that cannot be
// written) is told on standard error. Null, after telling why, when there is
// no history folder or the history cannot be opened.
std::unique_ptr<HistoryStore> openHistory();

} // namespace Cli
