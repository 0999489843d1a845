/* Window-system services of the platform layer that speak Qt: dialogs run
 * modally from any thread, window positions, the file dialog with the
 * plugin list, and painting images into widgets. */
#ifndef VUKO_PM_QT_H
#define VUKO_PM_QT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "VukoPM.h"

class QDialog;
class QFont;
class QImage;
class QPainter;
class QRect;
class QWidget;

inline QWidget *VukoWidgetFromHWND(HWND hwnd) { return static_cast<QWidget *>(hwnd); }
inline HWND VukoHWNDFromWidget(QWidget *pWidget) { return static_cast<HWND>(pWidget); }

/* Runs a dialog modally from any thread: pfnMake builds it on the interface
 * thread (parented to the owner's window), pfnDone reads its controls there
 * after it ended. Returns the id it ended with (QDialog::done(id)), or 0.
 * While a dialog hook is set the hook decides instead of the user. */
int32_t VukoRunDialog(HWND hwndOwner, const std::function<QDialog *(QWidget *pParent)> &pfnMake,
                      const std::function<void(QDialog *pDialog, int32_t iResult)> &pfnDone);
/* Modal run of a dialog that already exists, on the interface thread (from
 * another thread it is sent there). A dialog dismissed with
 * VukoDismissDialog before its run returns that result at once. */
int32_t VukoExecDialog(QDialog *pDialog);

/* Ends a dialog from any thread with the given result (done(iResult) on the
 * interface thread). A dismissal that arrives before the dialog's modal loop
 * has started is kept, and VukoExecDialog then returns at once instead of
 * waiting for a dismissal that has already happened (progress windows that
 * the worker closes). A dialog destroyed meanwhile is left alone. */
void VukoDismissDialog(HWND hwndDialog, int32_t iResult);

/* Answers dialogs in place of a user (headless job runner): gets the
 * dialog, may fill its controls (found by objectName) and returns the id to
 * end it with. */
typedef std::function<int32_t(QDialog *pDialog)> VukoDialogHook;
void VukoSetDialogHook(VukoDialogHook pfnHook);

/* Window positions under application "Vuko", one key per window, in the
 * file Vuko.ini of the configuration directory (VukoQueryConfigDir).
 * Restore applies the keep-on-screen rule; returns 0 when nothing stored. */
void VukoStoreWindowPos(const char *pchKey, QWidget *pWidget);
int32_t VukoRestoreWindowPos(const char *pchKey, QWidget *pWidget);
/* The keep-on-screen rule on a window's current frame: a top edge above the
 * screen is moved down to the screen's top; then a right edge beyond the
 * screen is moved left to it, unless the window is wider than the screen. */
void VukoKeepWindowOnScreen(QWidget *pWidget);

/* File dialog with an extra label and drop-down list ("Open with",
 * "Save with"). Items are (text, handle) pairs, listed in the given order;
 * the first is preselected. An initial path whose name has wildcards ("*.*"
 * for every file) filters the listing. Runs through VukoRunDialog (the
 * dialog hook sees it); objectNames "VukoFileDialog", label
 * "VukoFileDialogPluginLabel", list "VukoFileDialogPluginList". Saving over
 * an existing file asks first (Qt's question). Returns 1 with the chosen
 * path and the handle of the chosen item, 0 when cancelled. */
struct VukoFileDialogItem {
    std::string strText;
    void *pHandle;
};
int32_t VukoFileDialog(HWND hwndOwner, int32_t bSave, const char *pchTitle,
                       const char *pchInitialPath, const char *pchListLabel,
                       const std::vector<VukoFileDialogItem> &aItems, std::string *pstrPath,
                       void **ppChosenHandle);
/* The same with a list of file types (name filters such as "All audio
 * files (*.wav *.flac)"), the first in use at the start; *piChosenFilter
 * (may be NULL) gets the index of the one in use at the end. An initial
 * pattern such as "*.*" then only gives the directory. */
int32_t VukoFileDialogWithTypes(HWND hwndOwner, int32_t bSave, const char *pchTitle,
                                const char *pchInitialPath, const char *pchListLabel,
                                const std::vector<VukoFileDialogItem> &aItems,
                                const std::vector<std::string> &aNameFilters,
                                std::string *pstrPath, void **ppChosenHandle,
                                int32_t *piChosenFilter);

/* Paints an image into a widget's rectangle: one to one (lower-left corners
 * together), or stretched to the rectangle's height with the image's own
 * width; nothing is painted outside the rectangle. */
void VukoGpiPaint(QPainter *pPainter, HPS hps, const QRect &rectTarget, int32_t bStretch);

/* A copy of an image's pixels (top row first, as QImage has it), and an
 * image made from a QImage (logo frames, pictures). */
QImage VukoGpiToQImage(HPS hps);
HPS VukoGpiCreateImageFromQImage(const QImage &image);

/* The default font "8.Helv" itself, for widgets that show text in it. */
QFont VukoQueryDefaultFont(void);

#endif
