/*
 * Finds a window's child widgets by object name. Button, Edit and Type go through Child, which
 * throws std::runtime_error when no child has that name and type, so a wrong name never yields a
 * null reference.
 */
#pragma once
// Small helpers of the administration windows' tests: widgets by object name.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <string>

template <class W>
W& Child(QWidget& parent, const char* name)
{
    W* w = parent.findChild<W*>(name);
    if (!w)
        throw std::runtime_error(std::string("no widget ") + name);
    return *w;
}

inline QPushButton& Button(QWidget& d, const char* name)
{
    return Child<QPushButton>(d, name);
}

inline QLineEdit& Edit(QWidget& d, const char* name)
{
    return Child<QLineEdit>(d, name);
}

inline void Type(QWidget& d, const char* name, const char* text)
{
    Edit(d, name).setText(QString::fromUtf8(text));
}
