// SPDX-License-Identifier: GPL-2.0-or-later
// The bounded formatter; see common.h.
#include "common.h"

#include <cstdarg>
#include <cstdio>

void format_text(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, size, format, args);
    va_end(args);
}
