#include "image_lifter.h"

#include "base64_decoder.h"

#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace DataImageUrl {

using Base64::Decoder;
using Base64::kTable;
using Base64::kSpace;
using Base64::kFill;
using Base64::classOf;

struct ImageLifter::Run
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype decoded = 0; // how far the decoder has been fed
    bool escaped = false;
    Decoder decoder;
};

ImageLifter::ImageLifter(QByteArray body, QByteArrayView key, qsizetype minimumRun)
    : m_body(std::move(body))
    , m_key(key.toByteArray())
    , m_minimumRun(minimumRun)
{
    // Runs are looked for in the original bytes; the kept bytes are moved
    // down in the same buffer as references replace runs.
    m_body.detach();
}

ImageLifter::~ImageLifter() = default;

bool ImageLifter::advance(qsizetype budget)
{
    char *data = m_body.data();
    const qsizetype size = m_body.size();
    const auto isRunByte = [&](qsizetype i) { return kTable[static_cast<unsigned char>(data[i])] < 64; };
    qsizetype spent = 0;
    while (spent < budget) {
        if (m_run) {
            // A piece of the run's Base64; in the JSON text "\/" stands for "/".
            Run &run = *m_run;
            // The budget may be as large as qsizetype goes: no sum with it.
            const qsizetype room = std::max<qsizetype>(budget - spent, 4);
            const qsizetype until = run.end - run.decoded <= room ? run.end : run.decoded + room;
            if (run.escaped) {
                qsizetype from = run.decoded;
                for (qsizetype i = run.decoded; i < until; ++i) {
                    if (data[i] == '\\') {
                        run.decoder.feed(data + from, i - from);
                        from = i + 1;
                    }
                }
                run.decoder.feed(data + from, until - from);
            } else {
                run.decoder.feed(data + run.decoded, until - run.decoded);
            }
            spent += until - run.decoded;
            run.decoded = until;
            if (run.decoded < run.end && !run.decoder.failed())
                continue;
            finishRun();
            continue;
        }
        if (m_read >= size) {
            m_body.truncate(m_write);
            m_done = true;
            return true;
        }
        // A run starts after '"' or ','.
        if (!(isRunByte(m_read) && m_read > 0 && (data[m_read - 1] == '"' || data[m_read - 1] == ','))) {
            data[m_write++] = data[m_read++];
            ++spent;
            continue;
        }
        const qsizetype runStart = m_read;
        qsizetype end = m_read;
        qsizetype characters = 0;
        bool escaped = false;
        while (end < size) {
            if (isRunByte(end)) {
                ++end;
                ++characters;
            } else if (data[end] == '\\' && end + 1 < size && data[end + 1] == '/') {
                end += 2;
                ++characters;
                escaped = true;
            } else {
                break;
            }
        }
        qsizetype fill = 0;
        while (end < size && data[end] == '=' && fill < 2) {
            ++end;
            ++fill;
        }
        // The scan is cheap beside the decoding.
        spent += (end - runStart) / 8 + 1;
        // Only a run that ends its string or its Markdown image: a run that
        // white space continues may be one payload with the next line.
        const bool standsAlone = end < size && (data[end] == '"' || data[end] == ')');
        if (characters >= m_minimumRun && standsAlone) {
            m_run = std::make_unique<Run>(Run{runStart, end, runStart, escaped, Decoder(end - runStart)});
            continue;
        }
        keepRun(runStart, end);
    }
    return false;
}

void ImageLifter::finishRun()
{
    const std::unique_ptr<Run> run = std::move(m_run);
    char *data = m_body.data();
    std::optional<DataImage> image;
    if (std::optional<QByteArray> bytes = run->decoder.finish()) {
        if (const std::optional<ImageType> type = ImageTypes::detectFromBytes(*bytes))
            image = DataImage{std::move(*bytes), *type};
    }
    const QByteArray reference =
        image ? "\\u0001" + m_key + ':' + QByteArray::number(m_lifted.images.size()) + "\\u0001" : QByteArray();
    if (!image || reference.size() > run->end - run->start) {
        keepRun(run->start, run->end);
        return;
    }
    m_read = run->end;
    m_lifted.images.append(std::move(*image));
    // A reference is never longer than the run it replaces.
    std::memcpy(data + m_write, reference.constData(), size_t(reference.size()));
    m_write += reference.size();
}

void ImageLifter::keepRun(qsizetype start, qsizetype end)
{
    // Kept as it is, moved down over what was lifted before it.
    char *data = m_body.data();
    std::memmove(data + m_write, data + start, size_t(end - start));
    m_write += end - start;
    m_read = end;
}

LiftedBody ImageLifter::take()
{
    while (!m_done)
        advance(std::numeric_limits<qsizetype>::max());
    m_lifted.body = std::move(m_body);
    return std::move(m_lifted);
}

LiftedBody liftImages(QByteArray body, QByteArrayView key, qsizetype minimumRun)
{
    ImageLifter lifter(std::move(body), key, minimumRun);
    return lifter.take();
}

qsizetype referenceEnd(QStringView text, qsizetype pos)
{
    if (pos >= text.size() || text.at(pos) != u'\x01')
        return -1;
    const qsizetype close = text.indexOf(u'\x01', pos + 1);
    return close < 0 || close - pos > 80 ? -1 : close + 1;
}

qsizetype referenceIndex(QStringView reference, QStringView key)
{
    if (reference.size() < key.size() + 4 || reference.front() != u'\x01' || reference.back() != u'\x01')
        return -1;
    const QStringView inner = reference.sliced(1, reference.size() - 2);
    if (!inner.startsWith(key) || inner.size() <= key.size() + 1 || inner.at(key.size()) != u':')
        return -1;
    bool ok = false;
    const qsizetype index = inner.sliced(key.size() + 1).toLongLong(&ok);
    return ok && index >= 0 ? index : -1;
}

} // namespace DataImageUrl
