#pragma once

#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QSizeF>

// The zoom and pan of the picture viewer: how large the picture is drawn
// (scale, in logical pixels per picture pixel) and where its top-left corner
// sits in the viewport (x, y).
//
// Rules it keeps: "fitted" shows the whole picture, centred, never larger
// than 100 % (one picture pixel on one device pixel); the picture is never
// made smaller than fitted nor larger than 8 times 100 %; zooming keeps the
// picture point under the pointer where it is; a picture smaller than the
// viewport along an axis is centred on that axis, a larger one always covers
// the viewport along it (no empty band can be panned into view).
class PictureZoom : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The picture's own size in pixels; empty while it is not known.
    Q_PROPERTY(QSizeF imageSize READ imageSize WRITE setImageSize NOTIFY geometryChanged FINAL)
    // The area the picture is shown in, in logical pixels.
    Q_PROPERTY(QSizeF viewportSize READ viewportSize WRITE setViewportSize NOTIFY geometryChanged FINAL)
    // Device pixels per logical pixel: 100 % is a scale of 1 / this.
    Q_PROPERTY(qreal devicePixelRatio READ devicePixelRatio WRITE setDevicePixelRatio NOTIFY geometryChanged FINAL)

    Q_PROPERTY(qreal scale READ scale NOTIFY transformChanged FINAL)
    Q_PROPERTY(qreal x READ x NOTIFY transformChanged FINAL)
    Q_PROPERTY(qreal y READ y NOTIFY transformChanged FINAL)
    // The picture's drawn size (imageSize times scale).
    Q_PROPERTY(qreal width READ width NOTIFY transformChanged FINAL)
    Q_PROPERTY(qreal height READ height NOTIFY transformChanged FINAL)
    Q_PROPERTY(bool isFitted READ isFitted NOTIFY transformChanged FINAL)
    // The scale as a percentage of 100 %, rounded.
    Q_PROPERTY(int percent READ percent NOTIFY transformChanged FINAL)

public:
    // How far beyond 100 % the picture can be enlarged.
    static constexpr qreal kMaximumZoom = 8;
    // One step of the keyboard's zoom keys.
    static constexpr qreal kStep = 1.25;

    explicit PictureZoom(QObject *parent = nullptr);

    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(const QSizeF &size);
    QSizeF viewportSize() const { return m_viewportSize; }
    void setViewportSize(const QSizeF &size);
    qreal devicePixelRatio() const { return m_devicePixelRatio; }
    void setDevicePixelRatio(qreal ratio);

    qreal scale() const { return m_scale; }
    qreal x() const { return m_offset.x(); }
    qreal y() const { return m_offset.y(); }
    qreal width() const { return m_imageSize.width() * m_scale; }
    qreal height() const { return m_imageSize.height() * m_scale; }
    bool isFitted() const;
    int percent() const;

    // The scale of 100 %.
    qreal actualScale() const { return 1 / m_devicePixelRatio; }
    // The scale that shows the whole picture, at most 100 %.
    qreal fitScale() const;
    qreal minimumScale() const { return fitScale(); }
    qreal maximumScale() const;

    // Whole picture, centred.
    Q_INVOKABLE void fit();
    // Scales by factor, keeping the picture point under `point` (viewport
    // coordinates) in place; the result is held within the scale limits.
    Q_INVOKABLE void zoomAt(qreal factor, const QPointF &point);
    // zoomAt about the viewport's centre.
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    // Moves the picture by a drag of (dx, dy).
    Q_INVOKABLE void panBy(qreal dx, qreal dy);
    // Fitted -> 100 % about the point; anything else -> fitted.
    Q_INVOKABLE void toggleAt(const QPointF &point);

Q_SIGNALS:
    void geometryChanged();
    void transformChanged();

private:
    void apply(qreal scale, QPointF offset);
    // The offset moved into the allowed range for the given scale.
    QPointF clamped(qreal scale, QPointF offset) const;
    bool hasGeometry() const;

    QSizeF m_imageSize;
    QSizeF m_viewportSize;
    qreal m_devicePixelRatio = 1;
    qreal m_scale = 1;
    QPointF m_offset;
    // Fitted is kept across resizes of the viewport or a late picture size.
    bool m_followsFit = true;
};
