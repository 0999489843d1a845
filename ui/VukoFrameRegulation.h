/* Frame regulation: a thread that posts an event semaphore at a fixed rate,
 * so that an animation waiting on it shows its frames on time. Due times
 * are base + k x poll time, so the rate does not drift; a regulator that
 * falls behind posts several times in a row until it has caught up. One
 * regulator runs at a time. */
#ifndef VUKO_FRAME_REGULATION_H
#define VUKO_FRAME_REGULATION_H

#include <stdint.h>

#include "VukoPlatform.h"

/* Module 1 of the start-up; always succeeds. Uninitialising stops a
 * regulator that still runs. */
int32_t VukoFrameRegulation_Initialize(void);
void VukoFrameRegulation_Uninitialize(void);

/* 1 when the regulator thread runs and posts hevFrame fFramesPerSecond
 * times a second; 0 when it could not be started (also while another
 * regulator runs). A rate of 0 or less keeps the previous poll time. */
int32_t StartFrameRegulation(HEV hevFrame, float fFramesPerSecond);
/* Stops the regulator thread, if it runs, and waits until it has ended. */
void StopFrameRegulation(void);

/* An animation's wait for its next frame, on the regulator's semaphore:
 * at most iTimeoutMs. 0 on a timeout (the caller gives regulation up);
 * otherwise the event is reset, and when it was posted n > 1 times since
 * the last reset it is posted again n - 1 times, at most 20, so that the
 * next frames come without waiting until the animation has caught up.
 * Returns 1 then. */
int32_t VukoFrameRegulation_WaitForFrame(HEV hevFrame, int32_t iTimeoutMs);

#endif
