#ifndef LOGGING_LOGFOLDER_H
#define LOGGING_LOGFOLDER_H

class QString;

namespace Logging {

// The folder of the journal and of what is kept with it: Log beside the executable,
// where users know to look, or Log in the user's data folder where the executable's
// folder cannot be written, as once the program is installed.
class LogFolder
{
public:
    // Makes the folder when it is missing; a folder that cannot be made is not fatal,
    // since the journal's file destination reports that on standard error.
    static QString path();
};

} // namespace Logging

#endif
