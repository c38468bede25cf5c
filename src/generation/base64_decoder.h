/*
 * Decodes Base64 text through a 256-entry table built at compile time, which classes a character
 * as a value from 0 to 63, white space, fill or invalid. A Decoder takes the text through feed, in
 * one or more pieces, and carries an unfinished group of four between calls. finish then checks
 * the ending and hands out the bytes. Bad input fails the decoder for good: later feeds do nothing
 * and finish gives nullopt.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <optional>
#include <type_traits>

// Standard Base64 (the RFC 4648 alphabet) for the data-address functions:
// the character table and a decoder that can be fed in pieces. Internal to
// src/generation; DataImageUrl::decodeBase64 is its face.
namespace DataImageUrl::Base64 {

// The three marks lie above 63, so a table entry below 64 is a decoded value.
inline constexpr quint8 kInvalid = 0xFF;
inline constexpr quint8 kSpace = 0xFE;
inline constexpr quint8 kFill = 0xFD;

constexpr std::array<quint8, 256> makeTable()
{
    std::array<quint8, 256> table{};
    // A zero left by the initializer would read as the value of 'A'.
    for (auto &entry : table)
        entry = kInvalid;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (quint8 i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    for (char c : {' ', '\t', '\n', '\r', '\f'})
        table[static_cast<unsigned char>(c)] = kSpace;
    table['='] = kFill;
    return table;
}

inline constexpr std::array<quint8, 256> kTable = makeTable();

template <typename Char>
inline char32_t codeOf(Char c)
{
    if constexpr (std::is_same_v<Char, char>)
        return static_cast<unsigned char>(c);
    else
        return char32_t(c);
}

template <typename Char>
inline quint8 classOf(Char c)
{
    const char32_t code = codeOf(c);
    return code < 256 ? kTable[code] : kInvalid;
}

// Whether c is one of the 64 characters of the alphabet.
inline bool isAlphabet(char16_t c)
{
    return c < 256 && kTable[c] < 64;
}

// Standard Base64 decoding that can be fed in pieces.
class Decoder
{
public:
    // inputSize: how many characters will be fed at most.
    explicit Decoder(qsizetype inputSize)
    {
        // feed writes through a bare pointer, so the room must be there beforehand: 10 characters
        // reserve 9 bytes and yield at most 7.
        m_out.resize(inputSize / 4 * 3 + 3);
        m_written = 0;
    }

    template <typename Char>
    void feed(const Char *in, qsizetype size)
    {
        if (m_failed)
            return;
        // The state is worked on in locals and stored back after the loop; the failing returns
        // skip that, as finish then looks at m_failed alone.
        char *o = m_out.data() + m_written;
        quint32 group = m_group;
        int held = m_held;
        int fill = m_fill;
        for (qsizetype i = 0; i < size; ++i) {
            const quint8 v = classOf(in[i]);
            if (v < 64) {
                if (fill) {
                    m_failed = true;
                    return;
                }
                group = (group << 6) | v;
                if (++held == 4) {
                    o[0] = char(group >> 16);
                    o[1] = char(group >> 8);
                    o[2] = char(group);
                    o += 3;
                    group = 0;
                    held = 0;
                }
            } else if (v == kSpace) {
                continue;
            } else if (v == kFill) {
                if (++fill > 2) {
                    m_failed = true;
                    return;
                }
            } else {
                m_failed = true;
                return;
            }
        }
        m_written = o - m_out.data();
        m_group = group;
        m_held = held;
        m_fill = fill;
    }

    bool failed() const { return m_failed; }

    std::optional<QByteArray> finish()
    {
        // Fill may be left out, but if present it must complete the group: "TQ" and "TQ==" pass,
        // "TQ=" does not. One leftover character holds 6 bits, too few for a byte.
        if (m_failed || (m_fill && m_held + m_fill != 4) || m_held == 1)
            return std::nullopt;
        char *o = m_out.data() + m_written;
        // Two characters hold 12 bits, of which the low 4 are dropped: "TQ" is 19 and 16, so 1232
        // >> 4 gives 77, 'M'.
        if (m_held == 2) {
            *o++ = char(m_group >> 4);
        } else if (m_held == 3) {
            *o++ = char(m_group >> 10);
            *o++ = char(m_group >> 2);
        }
        m_out.truncate(o - m_out.data());
        // The buffer is moved out, so finish ends the decoder's use.
        return std::move(m_out);
    }

private:
    QByteArray m_out;
    qsizetype m_written = 0;
    quint32 m_group = 0;
    int m_held = 0; // characters of the current group
    int m_fill = 0;
    bool m_failed = false;
};

template <typename Char>
std::optional<QByteArray> decode(const Char *in, qsizetype size)
{
    Decoder decoder(size);
    decoder.feed(in, size);
    return decoder.finish();
}

} // namespace DataImageUrl::Base64
