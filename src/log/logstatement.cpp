#include "log/logstatement.h"

#include "log/loghub.h"

#include <QMutexLocker>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace Logging {

namespace {

// The local time as yyyy-MM-ddThh:mm:ss.zzz. Put together here: QDateTime looks the time
// zone up again for every call and formats through the locale, which cost more than the
// rest of a line, and a book's reading writes several lines.
QString localTimeText()
{
    using namespace std::chrono;
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef Q_OS_WIN
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(millis));
    return QString::fromLatin1(text);
}

} // namespace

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
                             .arg(localTimeText())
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
