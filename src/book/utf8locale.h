#ifndef UTF8LOCALE_H
#define UTF8LOCALE_H

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <locale.h>
#endif

// While it lives, the calling thread converts text as UTF-8, whatever the process locale.
// libarchive converts entry names through the thread's locale: under "C" a UTF-8 name such
// as "Kapitel_ä.xhtml" cannot be converted, and the entry would come without a name.
// On Windows the wide-character calls are used instead and nothing is switched.
class Utf8Locale
{
public:
    Utf8Locale();
    ~Utf8Locale();

    Utf8Locale(const Utf8Locale &) = delete;
    Utf8Locale &operator=(const Utf8Locale &) = delete;

private:
#ifndef Q_OS_WIN
    locale_t previous = nullptr;
#endif
};

#endif
