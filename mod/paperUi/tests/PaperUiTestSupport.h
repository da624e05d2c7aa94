#pragma once
// Pictures and typing for the paper window tests.

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QKeyEvent>
#include <QString>
#include <algorithm>
#include <string>

// A PNG file's bytes: a blue picture with a yellow diagonal.
inline std::string PngBytes(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    for (int i = 0; i < std::min(w, h); ++i)
        image.setPixel(i, i, qRgb(255, 255, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes.toStdString();
}

// QTest's key clicks take Latin letters only; typed Cyrillic arrives as key events with text.
inline void TypeText(QWidget& w, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&w, &press);
    }
}
