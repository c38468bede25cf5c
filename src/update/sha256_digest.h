#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// SHA-256 of a stream fed piece by piece. With OpenSSL at hand (loaded on
// first use) it uses the processor's SHA instructions (about ten times Qt's
// own implementation), so checking a package costs little next to
// downloading it.
class Sha256Digest
{
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest &) = delete;
    Sha256Digest &operator=(const Sha256Digest &) = delete;

    void addData(QByteArrayView data);
    // Lower-case hexadecimal digest; the digest is finished by this call.
    QByteArray hexResult();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
