/* An offscreen QApplication on the test's main thread, which is then the
 * interface thread, and a driver for the next dialog that opens. */
#ifndef PROCESSOR_QT_TEST_SUPPORT_H
#define PROCESSOR_QT_TEST_SUPPORT_H

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

#include "VukoPM.h"

inline void EnsureApplication()
{
    if (QApplication::instance())
        return;
    static int argc = 1;
    static char achName[] = "processors";
    static char *argv[] = {achName, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    VukoInitInterfaceThread();
}

/* Calls pfn with the first modal dialog named pchObjectName once it is
 * open (polling the event loop of whichever modal loop runs it). */
inline void DriveNextDialog(const char *pchObjectName, std::function<void(QDialog *)> pfn)
{
    auto *pTimer = new QTimer;
    QString strName = QString::fromLatin1(pchObjectName);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, strName, pfn] {
        auto *pDialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!pDialog || pDialog->objectName() != strName)
            return;
        pTimer->stop();
        pTimer->deleteLater();
        pfn(pDialog);
    });
    pTimer->start(5);
}

#endif
