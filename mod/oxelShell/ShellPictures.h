#pragma once
// The shell's own pictures, drawn in code: the logon dialog's picture and the About box's.

#include <QPixmap>
#include <QSize>

QPixmap ShellLogonPicture(const QSize& size);
QPixmap ShellAboutPicture(const QSize& size);
