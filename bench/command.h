#ifndef COMMAND_H
#define COMMAND_H

#include "sample.h"

class QString;

// Runs the baselines: standard tools started through /bin/sh by tarnwick-bench-launch.
class Command
{
public:
    // The sample holds the wall time, and the peak memory and disk reads of the shell and
    // every process it waited for. Failed when the command did not exit with 0.
    static Sample run(const QString &command);
    // The text as one shell word.
    static QString quote(const QString &text);
};

#endif
