#pragma once

#include <QString>

#include <optional>

// Whether the API key may go to the address the settings name. The settings
// are read from several .env files, the working folder's first (a later file
// wins); a folder's .env that sets only OPENAI_BASE_URL would send the key
// of the user's own settings file to an address of that folder's choosing.
// So an address that came from a different .env file than the key (other
// than the app's own settings file, which the user writes) needs the user's
// yes first, asked once and remembered for that file and address.
namespace EndpointTrust {

struct Question
{
    QString file;    // the .env file that gave OPENAI_BASE_URL
    QString address; // the address it gave, trimmed

    bool operator==(const Question &other) const = default;
};

// The question to ask before the next request, or none when the address
// needs no yes or already has one.
std::optional<Question> pending();

// The question for a request to `address` (as a caller was given it, before
// it is completed to an endpoint): pending() when that is the address in
// question, none otherwise.
std::optional<Question> pendingFor(const QString &address);

// "接口地址来自 <file>，是否向它发送 API 密钥？"
QString questionText(const Question &question);

// The user said yes: remembered (in the app's data folder) for this file
// and address.
void trust(const Question &question);
// A yes for this run only (qyv-cli --trust-env-file).
void trustForThisRun(const Question &question);

} // namespace EndpointTrust
