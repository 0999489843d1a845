/* The engine started as a program without windows starts it, for the
 * targets and seeds that drive channel-sets. */
#ifndef VUKO_FUZZ_ENGINE_H
#define VUKO_FUZZ_ENGINE_H

/* Once per process; false when the channel-set list could not start. */
bool FuzzStartEngine(void);

#endif
