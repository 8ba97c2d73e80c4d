// SPDX-License-Identifier: GPL-2.0-or-later
// The bounded formatter and the printable form of a text; see common.h.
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

int utf8_length(const unsigned char *p)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    // The bytes are looked at in order: a zero ends the text before a
    // sequence could run past it.
    for (int k = 1; k < length; k++)
        if ((p[k] & 0xc0) != 0x80)
            return 0;
    if (length == 3 && ((c == 0xe0 && p[1] < 0xa0) || (c == 0xed && p[1] >= 0xa0)))
        return 0;
    if (length == 4 && ((c == 0xf0 && p[1] < 0x90) || (c == 0xf4 && p[1] >= 0x90)))
        return 0;
    return length;
}

std::string printable(const std::string &text)
{
    std::string out;
    const unsigned char *p = (const unsigned char *)text.c_str();
    const unsigned char *end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        // A zero inside the text ends no sequence early: it is a byte of its own.
        int length = c ? utf8_length(p) : 1;
        bool c1_control = c == 0xc2 && length == 2 && p[1] < 0xa0;
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c != 0x7f && length > 0 && !c1_control) {
            out.append((const char *)p, length);
            p += length;
            continue;
        } else if (c == 0x1b) {
            out += "\\e";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
        p++;
    }
    return out;
}
