#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

// How tests find a control of a window: by its type and its object name, anywhere below
// `parent` (with no name, the first of that type).
//
//     control<QLabel>(window, "Label_status")->text()
//     control<QPushButton>(board, "Line1")->click();
//
// A window without the control is a broken window or a test that is wrong about it: either way
// the run stops right there and names what it looked for, instead of crashing on a null pointer
// a few lines later. A test that waits for a control to appear, or checks that there is none,
// asks findChild itself.
template <class T> T *control(const QObject &parent, const QString &name = QString())
{
    T *found = parent.findChild<T *>(name);
    if (!found) {
        qFatal("%s \"%s\" has no %s named \"%s\"", parent.metaObject()->className(),
            qPrintable(parent.objectName()), T::staticMetaObject.className(), qPrintable(name));
    }
    return found;
}

template <class T> T *control(const QObject *parent, const QString &name = QString())
{
    if (!parent)
        qFatal("no window to look for a %s named \"%s\" in", T::staticMetaObject.className(),
            qPrintable(name));
    return control<T>(*parent, name);
}
