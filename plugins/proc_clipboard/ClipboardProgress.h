/* The "Clipboard Plugin" progress window of one operation. It lives on the
 * interface thread: starting it disables the owner window and arms a timer
 * that shows the window after about a second; stopping it removes the
 * window and enables the owner again. The operation's thread only posts
 * the two requests and never waits for the interface thread. Without an
 * interface thread (headless runs) nothing is shown. */
#ifndef CLIPBOARD_PROGRESS_H
#define CLIPBOARD_PROGRESS_H

#include <memory>

#include "VukoPM.h"

struct ClipboardProgressState;

class ClipboardProgress {
public:
    explicit ClipboardProgress(HWND hwndOwner);
    ~ClipboardProgress();
    ClipboardProgress(const ClipboardProgress &) = delete;
    ClipboardProgress &operator=(const ClipboardProgress &) = delete;

    /* Idempotent; the destructor stops a window still running. */
    void Stop();

private:
    std::shared_ptr<ClipboardProgressState> m_pState;
};

#endif
