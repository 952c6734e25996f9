// Conversion between the client's 8-bit Windows-1252 texts and the UTF-8 of
// the wire. The bytes 0x80 to 0x9F are Windows-1252's own characters (euro
// sign, quotes, dashes...), not the C1 control codes that Latin-1 puts there,
// so they map to and from their real code points; the five bytes that the
// code page leaves unassigned pass through as U+0081 and so on.
#include <stdarg.h>

#include "client/client.h"

// Code points of 0x80 to 0x9F; 0 marks the unassigned bytes.
static const uint16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

uint16_t cp1252_to_unicode(uint8_t b) {
    if (b >= 0x80 && b < 0xA0) return cp1252_high[b - 0x80];
    return b;
}

// The Windows-1252 byte of a code point, or '?' when the code page has none.
static char latin1_from_code_point(uint32_t cp) {
    if (cp >= 0x80 && cp < 0xA0) {
        // Only the unassigned bytes stand for themselves; the others are C1
        // controls that the code page cannot show.
        return cp1252_high[cp - 0x80] == 0 ? (char)cp : '?';
    }
    if (cp < 0x100) return (char)cp;
    for (int i = 0; i < 32; i++) {
        if (cp1252_high[i] == cp) return (char)(0x80 + i);
    }
    return '?';
}

void utf8_to_latin1(const uint8_t* src, int32_t len, char* dst, int32_t cap) {
    if (cap <= 0) return;
    int32_t i = 0, o = 0;
    while (i < len && o < cap - 1) {
        uint8_t b = src[i];
        if (b < 0x80) {
            dst[o++] = (char)b;
            i += 1;
        } else if ((b & 0xE0) == 0xC0 && len - i >= 2) {
            // The continuation byte's top bits are not checked: a lenient reader.
            uint32_t cp = ((uint32_t)(b & 0x1F) << 6) | (src[i + 1] & 0x3F);
            dst[o++] = latin1_from_code_point(cp);
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && len - i >= 3) {
            uint32_t cp = ((uint32_t)(b & 0x0F) << 12) | ((uint32_t)(src[i + 1] & 0x3F) << 6) |
                          (src[i + 2] & 0x3F);
            dst[o++] = latin1_from_code_point(cp);
            i += 3;
        } else {
            // A stray continuation byte, a 4-byte sequence (no such character
            // here) or a sequence cut short by len: one "?" for all of it.
            dst[o++] = '?';
            i += 1;
            while (i < len && (src[i] & 0xC0) == 0x80) i++;
        }
    }
    dst[o] = 0;
}

int32_t latin1_to_utf8(const char* src, uint8_t* dst, int32_t cap) {
    int32_t o = 0;
    // Room for the widest character (3 bytes) is checked before each one.
    for (const uint8_t* p = (const uint8_t*)src; *p != 0 && o < cap - 3; p++) {
        uint32_t cp = *p;
        if (cp >= 0x80 && cp < 0xA0 && cp1252_high[cp - 0x80] != 0) cp = cp1252_high[cp - 0x80];
        if (cp < 0x80) {
            dst[o++] = (uint8_t)cp;
        } else if (cp < 0x800) {
            dst[o++] = (uint8_t)(0xC0 | (cp >> 6));
            dst[o++] = (uint8_t)(0x80 | (cp & 0x3F));
        } else {
            dst[o++] = (uint8_t)(0xE0 | (cp >> 12));
            dst[o++] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
            dst[o++] = (uint8_t)(0x80 | (cp & 0x3F));
        }
    }
    return o;
}

// Appends one character when there is room for it and the NUL.
static void put_char(char* dst, int32_t cap, int32_t* o, char c) {
    if (*o < cap - 1) dst[(*o)++] = c;
}

static void put_unsigned(char* dst, int32_t cap, int32_t* o, uint32_t v) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10u);
        v /= 10u;
    } while (v != 0);
    while (n > 0) put_char(dst, cap, o, digits[--n]);
}

int32_t text_format(char* dst, int32_t cap, const char* fmt, ...) {
    if (cap <= 0) return 0;
    va_list args;
    va_start(args, fmt);
    int32_t o = 0;
    for (const char* f = fmt; *f != 0; f++) {
        if (*f != '%') {
            put_char(dst, cap, &o, *f);
            continue;
        }
        f++;
        if (*f == 'l') f++;  // %lu: the client's longs are 32 bits wide
        if (*f == 's') {
            for (const char* t = va_arg(args, const char*); *t != 0; t++) put_char(dst, cap, &o, *t);
        } else if (*f == 'd') {
            int32_t v = va_arg(args, int32_t);
            if (v < 0) put_char(dst, cap, &o, '-');
            put_unsigned(dst, cap, &o, v < 0 ? 0u - (uint32_t)v : (uint32_t)v);
        } else if (*f == 'u') {
            put_unsigned(dst, cap, &o, va_arg(args, uint32_t));
        } else if (*f == '%') {
            put_char(dst, cap, &o, '%');
        } else {
            break;  // unknown conversion or a lone % at the end
        }
    }
    va_end(args);
    dst[o] = 0;
    return o;
}
