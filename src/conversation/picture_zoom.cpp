#include "picture_zoom.h"

#include <algorithm>
#include <cmath>

namespace {

// Scales closer than this (relative) count as the same.
constexpr qreal kTolerance = 1e-6;

bool sameScale(qreal a, qreal b)
{
    return std::abs(a - b) <= kTolerance * std::max(std::abs(a), std::abs(b));
}

// One axis: centred when the picture is shorter than the viewport, else the
// picture's near edge no further in than 0 and its far edge no further in
// than the viewport's.
qreal clampAxis(qreal offset, qreal drawn, qreal viewport)
{
    if (drawn <= viewport)
        return (viewport - drawn) / 2;
    return std::clamp(offset, viewport - drawn, qreal(0));
}

} // namespace

PictureZoom::PictureZoom(QObject *parent)
    : QObject(parent)
{
}

void PictureZoom::setImageSize(const QSizeF &size)
{
    if (m_imageSize == size)
        return;
    m_imageSize = size;
    // A new picture starts fitted.
    m_followsFit = true;
    emit geometryChanged();
    fit();
}

void PictureZoom::setViewportSize(const QSizeF &size)
{
    if (m_viewportSize == size)
        return;
    m_viewportSize = size;
    emit geometryChanged();
    if (m_followsFit)
        fit();
    else
        apply(std::clamp(m_scale, minimumScale(), maximumScale()), m_offset);
}

void PictureZoom::setDevicePixelRatio(qreal ratio)
{
    if (!(ratio > 0) || m_devicePixelRatio == ratio)
        return;
    m_devicePixelRatio = ratio;
    emit geometryChanged();
    if (m_followsFit)
        fit();
    else
        apply(std::clamp(m_scale, minimumScale(), maximumScale()), m_offset);
}

bool PictureZoom::hasGeometry() const
{
    return m_imageSize.width() > 0 && m_imageSize.height() > 0 && m_viewportSize.width() > 0
        && m_viewportSize.height() > 0;
}

qreal PictureZoom::fitScale() const
{
    if (!hasGeometry())
        return actualScale();
    return std::min({actualScale(), m_viewportSize.width() / m_imageSize.width(),
                     m_viewportSize.height() / m_imageSize.height()});
}

qreal PictureZoom::maximumScale() const
{
    return std::max(fitScale(), kMaximumZoom * actualScale());
}

bool PictureZoom::isFitted() const
{
    return sameScale(m_scale, fitScale());
}

int PictureZoom::percent() const
{
    return int(std::lround(m_scale * m_devicePixelRatio * 100));
}

void PictureZoom::fit()
{
    m_followsFit = true;
    apply(fitScale(), {});
}

void PictureZoom::zoomAt(qreal factor, const QPointF &point)
{
    if (!hasGeometry() || !(factor > 0) || !std::isfinite(factor))
        return;
    const qreal scale = std::clamp(m_scale * factor, minimumScale(), maximumScale());
    if (sameScale(scale, m_scale))
        return;
    // The picture point under `point` is (point - offset) / scale; it stays
    // under `point` at the new scale.
    const QPointF offset = point - (point - m_offset) * (scale / m_scale);
    m_followsFit = sameScale(scale, fitScale());
    apply(scale, offset);
}

void PictureZoom::zoomIn()
{
    zoomAt(kStep, {m_viewportSize.width() / 2, m_viewportSize.height() / 2});
}

void PictureZoom::zoomOut()
{
    zoomAt(1 / kStep, {m_viewportSize.width() / 2, m_viewportSize.height() / 2});
}

void PictureZoom::panBy(qreal dx, qreal dy)
{
    if (!hasGeometry())
        return;
    apply(m_scale, m_offset + QPointF(dx, dy));
}

void PictureZoom::toggleAt(const QPointF &point)
{
    if (!hasGeometry())
        return;
    if (!isFitted()) {
        fit();
        return;
    }
    // A picture that fits at 100 % already is shown at 100 %: nothing to do.
    zoomAt(actualScale() / m_scale, point);
}

QPointF PictureZoom::clamped(qreal scale, QPointF offset) const
{
    return {clampAxis(offset.x(), m_imageSize.width() * scale, m_viewportSize.width()),
            clampAxis(offset.y(), m_imageSize.height() * scale, m_viewportSize.height())};
}

void PictureZoom::apply(qreal scale, QPointF offset)
{
    const QPointF next = hasGeometry() ? clamped(scale, offset) : QPointF();
    if (scale == m_scale && next == m_offset)
        return;
    m_scale = scale;
    m_offset = next;
    emit transformChanged();
}
