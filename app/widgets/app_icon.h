#pragma once
// Line icons drawn from the app's own 24-unit drawings, in any colour and size, sharp at
// every scale. `name` picks the drawing; `filled` also fills its closed shapes (the
// selected form of navigation icons); `mirrored` flips it for right-to-left layouts.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

namespace halvex {

class AppIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
    Q_PROPERTY(bool filled READ filled WRITE setFilled NOTIFY changed)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY changed)
public:
    explicit AppIcon(QQuickItem* parent = nullptr);

    // The drawing's SVG path data (24 × 24), empty for an unknown name.
    static QString pathData(const QString& name);

    void paint(QPainter* painter) override;

    QString name() const { return _name; }
    void setName(const QString& name);
    QColor color() const { return _color; }
    void setColor(const QColor& color);
    bool filled() const { return _filled; }
    void setFilled(bool filled);
    bool mirrored() const { return _mirrored; }
    void setMirrored(bool mirrored);

signals:
    void changed();

private:
    QString _name;
    QColor _color = Qt::black;
    bool _filled = false;
    bool _mirrored = false;
};

}  // namespace halvex
