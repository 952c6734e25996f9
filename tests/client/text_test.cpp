// Conversions between the client's Windows-1252 texts and UTF-8, and the
// client's small formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"

namespace {

// Converts from a heap copy of exactly len bytes, so a read past len is an
// AddressSanitizer error.
std::string to_latin1(const std::vector<uint8_t>& bytes, int32_t len, int32_t cap = 256) {
    std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + len);
    std::vector<char> out((size_t)cap, 'X');
    utf8_to_latin1(exact.data(), len, out.data(), cap);
    return std::string(out.data());
}

std::vector<uint8_t> to_utf8(const std::string& latin1, int32_t cap = 64) {
    std::vector<uint8_t> out((size_t)cap, 0xEE);
    int32_t n = latin1_to_utf8(latin1.c_str(), out.data(), cap);
    out.resize((size_t)n);
    return out;
}

struct Utf8Case {
    const char* what;
    std::vector<uint8_t> in;
    std::string out;
};

TEST(Utf8ToLatin1, ConvertsCharactersAndMarksTheRest) {
    const Utf8Case cases[] = {
        {"ascii", {'H', 'e', 'j'}, "Hej"},
        {"two-byte e acute", {0xC3, 0xA9}, "\xE9"},
        {"euro sign", {0xE2, 0x82, 0xAC}, "\x80"},
        {"horizontal ellipsis", {0xE2, 0x80, 0xA6}, "\x85"},
        {"S caron (two bytes)", {0xC5, 0xA0}, "\x8A"},
        {"Y diaeresis", {0xC5, 0xB8}, "\x9F"},
        {"trade mark", {0xE2, 0x84, 0xA2}, "\x99"},
        {"unassigned byte passes through", {0xC2, 0x81}, "\x81"},
        {"C1 control the code page cannot show", {0xC2, 0x85}, "?"},
        {"U+0100", {0xC4, 0x80}, "?"},
        {"four-byte sequence is one mark", {0xF0, 0x9F, 0x98, 0x80, 'A'}, "?A"},
        {"lone continuation", {0xA9}, "?"},
        {"run of continuations", {0x80, 0x80, 0x80, 'A'}, "?A"},
        {"second byte's top bits not examined", {0xC3, 'A'}, "\xC1"},
        {"zero byte ends the text", {'a', 'b', 0, 'c'}, "ab"},
        {"cut short two-byte", {'A', 0xC3}, "A?"},
        {"cut short three-byte", {0xE2, 0x82}, "?"},
    };
    for (const Utf8Case& c : cases) {
        EXPECT_EQ(to_latin1(c.in, (int32_t)c.in.size()), c.out) << c.what;
    }
}

TEST(Utf8ToLatin1, NeverReadsPastTheGivenLength) {
    // The bytes after len exist in the caller's buffer but are not the text's.
    std::vector<uint8_t> bytes = {'A', 0xC3, 0xA9, 'B'};
    EXPECT_EQ(to_latin1(bytes, 2), "A?");
    EXPECT_EQ(to_latin1({0xE2, 0x82, 0xAC}, 1), "?");
    EXPECT_EQ(to_latin1({0xF0, 0x9F, 0x98, 0x80}, 2), "?");
    EXPECT_EQ(to_latin1({'x'}, 0), "");
}

TEST(Utf8ToLatin1, WritesAtMostCapacityMinusOneAndANul) {
    std::vector<uint8_t> text(100, 'a');
    EXPECT_EQ(to_latin1(text, 100, 64).size(), 63u);
    EXPECT_EQ(to_latin1(text, 100, 1), "");
    std::vector<uint8_t> euros;
    for (int i = 0; i < 40; i++) euros.insert(euros.end(), {0xE2, 0x82, 0xAC});
    EXPECT_EQ(to_latin1(euros, (int32_t)euros.size(), 32), std::string(31, '\x80'));
}

TEST(Latin1ToUtf8, EncodesWindows1252) {
    struct Case {
        std::string in;
        std::vector<uint8_t> out;
    } cases[] = {
        {"A", {'A'}},
        {"\xE5", {0xC3, 0xA5}},
        {"\x80", {0xE2, 0x82, 0xAC}},
        {"\x85", {0xE2, 0x80, 0xA6}},
        {"\x9F", {0xC5, 0xB8}},
        {"\x81", {0xC2, 0x81}},
        {"\xFF", {0xC3, 0xBF}},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf8(c.in), c.out) << (int)(uint8_t)c.in[0];
}

TEST(Latin1ToUtf8, NeverSplitsACharacterAndLeavesRoomInAFixedField) {
    // With capacity 32 (the hello's fields) at most 29 ASCII characters go
    // out, and never more than 31 bytes.
    EXPECT_EQ(to_utf8(std::string(40, 'a'), 32).size(), 29u);
    EXPECT_EQ(to_utf8(std::string(40, '\xE9'), 32).size(), 30u);
    EXPECT_EQ(to_utf8(std::string(40, '\x80'), 32).size(), 30u);
    EXPECT_EQ(to_utf8("abc", 3).size(), 0u);
}

TEST(TextConversion, EveryByteSurvivesTheRoundTrip) {
    for (int b = 1; b < 256; b++) {
        std::string one(1, (char)b);
        std::vector<uint8_t> utf8 = to_utf8(one);
        EXPECT_EQ(to_latin1(utf8, (int32_t)utf8.size()), one) << "byte " << b;
    }
}

TEST(Cp1252ToUnicode, MapsTheHighControlsRange) {
    EXPECT_EQ(cp1252_to_unicode(0x80), 0x20AC);
    EXPECT_EQ(cp1252_to_unicode(0x8C), 0x0152);
    EXPECT_EQ(cp1252_to_unicode(0x41), 0x41);
    EXPECT_EQ(cp1252_to_unicode(0xE9), 0xE9);
    int unassigned = 0;
    for (int b = 0x80; b < 0xA0; b++) unassigned += cp1252_to_unicode((uint8_t)b) == 0;
    EXPECT_EQ(unassigned, 5);
}

TEST(TextFormat, FormatsAndTruncates) {
    char buf[32];
    EXPECT_EQ(text_format(buf, sizeof buf, "%s:%d ...", "host", 3300), 13);
    EXPECT_STREQ(buf, "host:3300 ...");
    text_format(buf, sizeof buf, "%d %d %u %lu 100%%", -5, 0, 4294967295u, 7u);
    EXPECT_STREQ(buf, "-5 0 4294967295 7 100%");
    text_format(buf, sizeof buf, "%d", (int32_t)0x80000000);
    EXPECT_STREQ(buf, "-2147483648");
    EXPECT_EQ(text_format(buf, 6, "%s", "abcdefgh"), 5);
    EXPECT_STREQ(buf, "abcde");
}

}  // namespace
