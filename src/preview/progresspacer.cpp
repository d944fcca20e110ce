/*
 * Each yes restarts the timer; the first call always says yes.
 */
#include "preview/progresspacer.h"

bool ProgressPacer::due(bool lastStep)
{
    if (sinceShown.isValid() && !lastStep && sinceShown.elapsed() < intervalMs)
        return false;
    sinceShown.start();
    return true;
}
