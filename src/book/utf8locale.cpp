#include "book/utf8locale.h"

#ifndef Q_OS_WIN

namespace {

locale_t utf8Locale()
{
    // Made once and kept for the life of the process; threads only point at it.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

} // namespace

Utf8Locale::Utf8Locale()
{
    if (utf8Locale())
        previous = uselocale(utf8Locale());
}

Utf8Locale::~Utf8Locale()
{
    if (previous)
        uselocale(previous);
}

#else

Utf8Locale::Utf8Locale() = default;
Utf8Locale::~Utf8Locale() = default;

#endif
