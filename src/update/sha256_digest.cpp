/*
 * Computes a SHA-256 through one of two engines: libcrypto functions resolved at run time, or
 * QCryptographicHash. The constructor picks the engine before any data arrives, and a non-null
 * context in State records the choice. Feeding and finishing both test that pointer, so one
 * digest's bytes are never split between engines.
 */
#include "sha256_digest.h"

#include <QCryptographicHash>

#if defined(QYV_HAVE_OPENSSL)
#include <QLibrary>

#include <openssl/evp.h>
#include <openssl/opensslv.h>
#endif

namespace {

#if defined(QYV_HAVE_OPENSSL)
// OpenSSL's digest functions, loaded on the first digest rather than linked:
// the program starts without the library, and most runs never check a
// package. Without it, Qt's own SHA-256 does the work.
struct Crypto
{
    // The types come from the OpenSSL headers, so the calls keep their checked signatures although
    // nothing is linked.
    decltype(&EVP_MD_CTX_new) contextNew = nullptr;
    decltype(&EVP_MD_CTX_free) contextFree = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;

    bool isLoaded() const { return contextNew && contextFree && sha256 && init && update && final; }
};

// Function is deduced from the field, which makes the cast match its declared signature. A symbol
// that is not found leaves the field null.
template <typename Function>
void resolve(QLibrary &library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(library.resolve(name));
}

const Crypto &crypto()
{
    // A function-local static is initialised once, even with several threads, so a failed load is
    // remembered too and not tried again.
    static const Crypto loaded = [] {
        Crypto functions;
#if OPENSSL_VERSION_MAJOR >= 3
        // The library version follows the headers: with major version 3, Linux looks for
        // libcrypto.so.3.
        QLibrary library(QStringLiteral("crypto"), QString::number(OPENSSL_VERSION_MAJOR));
#else
        QLibrary library(QStringLiteral("crypto"), QStringLiteral("1.1"));
#endif
        // Never unloaded: the library stays for the life of the program.
        if (!library.load())
            return functions;
        resolve(library, "EVP_MD_CTX_new", functions.contextNew);
        resolve(library, "EVP_MD_CTX_free", functions.contextFree);
        resolve(library, "EVP_sha256", functions.sha256);
        resolve(library, "EVP_DigestInit_ex", functions.init);
        resolve(library, "EVP_DigestUpdate", functions.update);
        resolve(library, "EVP_DigestFinal_ex", functions.final);
        // All or nothing: a single missing symbol clears the whole table, and callers need just
        // one test.
        if (!functions.isLoaded())
            functions = Crypto{};
        return functions;
    }();
    return loaded;
}
#endif

} // namespace

struct Sha256Digest::State
{
#if defined(QYV_HAVE_OPENSSL)
    // Owned here; null means that the Qt hash below does the work.
    EVP_MD_CTX *context = nullptr;
    ~State()
    {
        if (context)
            crypto().contextFree(context);
    }
#endif
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256Digest::Sha256Digest()
    : m_state(std::make_unique<State>())
{
#if defined(QYV_HAVE_OPENSSL)
    const Crypto &functions = crypto();
    if (functions.isLoaded()) {
        m_state->context = functions.contextNew();
        // A failed init drops the context while no data has been fed, so the Qt hash can still
        // take the whole stream.
        if (m_state->context && functions.init(m_state->context, functions.sha256(), nullptr) != 1) {
            functions.contextFree(m_state->context);
            m_state->context = nullptr;
        }
    }
#endif
}

void Sha256Digest::addData(QByteArrayView data)
{
#if defined(QYV_HAVE_OPENSSL)
    if (m_state->context) {
        crypto().update(m_state->context, data.data(), size_t(data.size()));
        return;
    }
#endif
    m_state->hash.addData(data);
}

QByteArray Sha256Digest::hexResult()
{
#if defined(QYV_HAVE_OPENSSL)
    if (m_state->context) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        crypto().final(m_state->context, digest, &length);
        // SHA-256 fills 32 bytes of the buffer, which become 64 hexadecimal characters.
        return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
    }
#endif
    return m_state->hash.result().toHex();
}

// Defaulted here because unique_ptr needs the complete State to delete it.
Sha256Digest::~Sha256Digest() = default;
