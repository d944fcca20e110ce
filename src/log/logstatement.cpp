#include "log/logstatement.h"

#include "log/loghub.h"

#include <QDateTime>
#include <QMutexLocker>

namespace Logging {

namespace {
const QString dateTimeFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz");
}

LogStatement::LogStatement(LogLevel level)
    : level(level)
    , debug(&buffer)
{
}

LogStatement::~LogStatement()
{
    // The message goes in last, so a "%1" inside it is written as it is.
    const QString line = QStringLiteral("%1 %2 %3")
                             .arg(QLatin1String(levelText(level)), 5, QLatin1Char(' '))
                             .arg(QDateTime::currentDateTime().toString(dateTimeFormat))
                             .arg(buffer);
    if (CapturedLines *capture = LogHub::capture()) {
        capture->append({line, level});
        return;
    }
    LogHub &hub = LogHub::global();
    QMutexLocker locker(&hub.mutex());
    hub.dispatch(line, level);
}

} // namespace Logging
