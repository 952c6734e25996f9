// DevTools messages as the web source handles them: screencast pictures
// (acknowledged, decoded, stored), addresses, titles, history moves, new
// targets, the user agent, JavaScript dialogs, and messages of every wrong
// shape.
#include <gtest/gtest.h>

#include <cstring>

#include "host/web/screencast_picture.h"
#include "web_test_util.h"

namespace {

using nlohmann::json;
using webtest::WiredSource;

// Standard base64 with '=' padding: each 3 bytes become 4 digits, so "AB" gives "QUI=". The tail
// keeps two or three digits and pads to four.
std::string base64(const std::string& bytes) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += a[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? a[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Bitwise CRC-32 with the reflected polynomial that PNG uses. 0u - (c & 1) is all ones when the
// low bit is set, so the polynomial is applied without a branch.
uint32_t crc32_of(const std::string& s) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0u - (c & 1)));
    }
    return ~c;
}

// Big-endian, the byte order of PNG fields.
void put32(std::string& s, uint32_t v) {
    for (int k = 24; k >= 0; k -= 8) s += char((v >> k) & 0xFF);
}

// The length counts only the data, while the CRC covers the four type letters plus the data.
void chunk(std::string& png, const char* type, const std::string& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32_of(body));
}

// A PNG of one colour, stored (uncompressed deflate); the header may claim
// another size than the rows it holds.
std::string png_of(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint32_t claim_w = 0, uint32_t claim_h = 0) {
    // The eight-byte PNG signature.
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32(ihdr, claim_w ? claim_w : w);
    put32(ihdr, claim_h ? claim_h : h);
    // Bit depth 8 and colour type 2 (RGB without alpha), then default compression, default
    // filtering and no interlace.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    chunk(png, "IHDR", ihdr);
    std::string raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each row starts with filter byte 0, so its pixels follow unchanged.
        raw += '\0';
        for (uint32_t x = 0; x < w; ++x) raw += {char(r), char(g), char(b)};
    }
    // A zlib header for deflate; its check bits make 0x7801 a multiple of 31, as zlib requires.
    std::string z = "\x78\x01";
    // Adler-32 of the raw rows, appended big-endian after the deflate blocks.
    uint32_t a = 1, bsum = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        bsum = (bsum + a) % 65521;
    }
    // A stored block holds at most 65535 bytes, so 70000 raw bytes make blocks of 65535 and 4465.
    // The at == 0 test still writes one empty final block when there are no rows at all.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        // Each block header is a byte whose low bit marks the last block, then LEN little-endian,
        // then NLEN, its ones' complement.
        z += char(last ? 1 : 0);
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
        at += n;
        if (last) break;
    }
    put32(z, (bsum << 16) | a);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    return png;
}

// The PNG with its IDAT chunk's length field replaced.
std::string with_idat_length(std::string png, uint32_t length) {
    // The length field is the four bytes before the chunk type.
    const size_t at = png.find("IDAT") - 4;
    std::string field;
    put32(field, length);
    return png.replace(at, 4, field);
}

// Keeps the IDAT length and type, but none of its data or CRC.
std::string cut_after_idat_type(const std::string& png) { return png.substr(0, png.find("IDAT") + 4); }

// A null session id or null data leaves that key out, so events missing either can be built.
std::string frame_event(const json& session_id, const json& data) {
    json params = {{"metadata", json::object()}};
    if (!session_id.is_null()) params["sessionId"] = session_id;
    if (!data.is_null()) params["data"] = data;
    return json({{"method", "Page.screencastFrame"}, {"params", params}}).dump();
}

// Read from the cases: characters outside the alphabet, '=' included, are skipped wherever they
// stand. A single leftover digit makes no byte.
TEST(Base64, DecodesAndSkipsWhatIsNoDigit) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"QUJD", "ABC"}, {"QUI=", "AB"}, {"QQ==", "A"}, {"QU\r\nJD", "ABC"}, {"Q*U J=D", "ABC"}, {"", ""}, {"Q", ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        mv::base64_decode(c.in, out);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.in;
    }
}

// Read from the asserts: get_frame fills f only when a picture newer than the given sequence
// number is stored. Each stored picture raises that number by one.
TEST(Screencast, PictureIsAcknowledgedFirstThenStored) {
    WiredSource w;
    w.src.page_width = 1024;
    w.src.page_height = 768;
    w.src.width = 1024;
    w.src.height = 768;
    mv::CapturedFrame f;
    EXPECT_FALSE(w.src.get_frame(f, 0));
    w.handle(frame_event(7, base64(png_of(800, 600, 200, 100, 50))));
    // The acknowledgement echoes the session id with its JSON type: a number here, a string below.
    EXPECT_EQ(w.params_of("Page.screencastFrameAck").dump(), "{\"sessionId\":7}");
    ASSERT_TRUE(w.src.get_frame(f, 0));
    EXPECT_EQ(f.width, 800);
    EXPECT_EQ(f.height, 600);
    // 3200 = 800 pixels × 4 bytes of RGBX.
    EXPECT_EQ(f.stride, 3200);
    EXPECT_EQ(f.format, mv::PIXEL_RGBX);
    EXPECT_EQ(f.seq, 1u);
    ASSERT_EQ(f.pixels.size(), 800u * 600 * 4);
    EXPECT_EQ(f.pixels[0], 200);
    EXPECT_EQ(f.pixels[1], 100);
    EXPECT_EQ(f.pixels[2], 50);
    EXPECT_FALSE(w.src.get_frame(f, 1));
    // A picture of another size leaves the source's width and height as they were.
    EXPECT_EQ(w.src.width, 1024);
    EXPECT_EQ(w.src.height, 768);
    w.handle(frame_event("abc", base64(png_of(16, 8, 1, 2, 3))));
    EXPECT_EQ(w.params_of("Page.screencastFrameAck").dump(), "{\"sessionId\":\"abc\"}");
    ASSERT_TRUE(w.src.get_frame(f, 1));
    EXPECT_EQ(f.seq, 2u);
    EXPECT_EQ(f.width, 16);
    EXPECT_EQ(f.pixels.size(), 16u * 8 * 4);
}

// While more messages wait, pictures are acknowledged but not decoded, so
// the browser never holds back the picture of a page that then stands
// still; the newest is decoded once nothing waits, whatever came after it.
TEST(Screencast, BacklogIsAcknowledgedAtOnceAndOnlyItsNewestPictureDecoded) {
    WiredSource w;
    mv::CapturedFrame f;
    // The second argument true marks that more messages wait, so these pictures are only
    // acknowledged.
    w.handle(frame_event(1, base64(png_of(8, 8, 10, 10, 10))), true);
    w.handle(frame_event(2, base64(png_of(8, 8, 20, 20, 20))), true);
    EXPECT_EQ(w.params_of("Page.screencastFrameAck").dump(), "{\"sessionId\":1}");
    EXPECT_EQ(w.params_of("Page.screencastFrameAck").dump(), "{\"sessionId\":2}");
    EXPECT_FALSE(w.src.get_frame(f, 0));
    // A command reply that arrives while more messages wait still decodes nothing.
    w.handle(json({{"id", 3}, {"result", json::object()}}).dump(), true);
    EXPECT_FALSE(w.src.get_frame(f, 0));
    // Nothing waits now, so only the newest picture (value 20) is decoded, and the sequence number
    // is 1, not 2.
    w.handle(json({{"method", "Page.loadEventFired"}, {"params", json::object()}}).dump(), false);
    ASSERT_TRUE(w.src.get_frame(f, 0));
    EXPECT_EQ(f.seq, 1u);
    EXPECT_EQ(f.pixels[0], 20);
    EXPECT_FALSE(w.src.get_frame(f, 1));

    // A backlog that never ends still gets its newest picture decoded once
    // the oldest undecoded one has waited long enough.
    w.handle(frame_event(3, base64(png_of(8, 8, 30, 30, 30))), true);
    EXPECT_FALSE(w.src.get_frame(f, 1));
    // Sleeping past kMaxDecodeDelayMs makes picture 3 overdue, so picture 4, the newest when the
    // next message comes, is decoded even though the backlog goes on.
    mv::sleep_ms(static_cast<int>(mv::WebSource::kMaxDecodeDelayMs) + 20);
    w.handle(frame_event(4, base64(png_of(8, 8, 40, 40, 40))), true);
    ASSERT_TRUE(w.src.get_frame(f, 1));
    EXPECT_EQ(f.pixels[0], 40);
}

// Every case is acknowledged with its session id, or null when it is missing, and none leaves a
// stored frame. 2049 is 2 × 1024 + 1 and 1537 is 2 × 768 + 1. 0x50000000 is 1342177280 bytes.
TEST(Screencast, BadPicturesAreAcknowledgedAndDropped) {
    struct Case {
        const char* name;
        json session_id;
        json data;
        const char* ack;
    } cases[] = {
        {"no picture", 3, base64("not a picture at all"), "{\"sessionId\":3}"},
        {"not base64", 3, "!!!!", "{\"sessionId\":3}"},
        {"data not a string", 4, 12, "{\"sessionId\":4}"},
        {"no data, no session id", nullptr, nullptr, "{\"sessionId\":null}"},
        {"0x0 picture", 5, base64(png_of(0, 0, 0, 0, 0)), "{\"sessionId\":5}"},
        {"20000x20000 claimed", 6, base64(png_of(2, 2, 9, 9, 9, 20000, 20000)), "{\"sessionId\":6}"},
        {"truncated", 7, base64(png_of(64, 64, 9, 9, 9).substr(0, 80)), "{\"sessionId\":7}"},
        // The page is 1024x768: a picture may be at most twice its size.
        {"wider than the page allows", 8, base64(png_of(2049, 1, 9, 9, 9)), "{\"sessionId\":8}"},
        {"taller than the page allows", 8, base64(png_of(1, 1537, 9, 9, 9)), "{\"sessionId\":8}"},
        // A chunk announcing 1.3 GB in a file of a few hundred bytes.
        {"chunk past the end", 9, base64(with_idat_length(png_of(8, 8, 9, 9, 9), 0x50000000)), "{\"sessionId\":9}"},
        // A valid picture, but of a kind the screencast never sends.
        {"a PGM picture", 10, base64(std::string("P5 2 2 255\n\x10\x20\x30\x40", 15)), "{\"sessionId\":10}"},
        // The file ends right after that chunk's length and type.
        {"chunk header at the end", 9, base64(cut_after_idat_type(with_idat_length(png_of(8, 8, 9, 9, 9), 0x29260980))),
         "{\"sessionId\":9}"},
        // A JPEG whose Huffman table announces more than 256 codes: an older
        // decoder wrote past its table for it (seen under UBSan).
        {"JPEG Huffman table of over 256 codes", 11,
         base64(std::string("\xff\xd8\xff\xff\xc4\x00\xae\x00\xbe\x00\x22\x75", 12)), "{\"sessionId\":11}"},
    };
    // A fresh source for each case, so no earlier picture can make get_frame true.
    for (const Case& c : cases) {
        WiredSource w;
        w.handle(frame_event(c.session_id, c.data));
        EXPECT_EQ(w.params_of("Page.screencastFrameAck").dump(), c.ack) << c.name;
        mv::CapturedFrame f;
        EXPECT_FALSE(w.src.get_frame(f, 0)) << c.name;
    }
}

TEST(Screencast, BadPictureKeepsThePreviousOne) {
    WiredSource w;
    w.handle(frame_event(1, base64(png_of(8, 8, 10, 20, 30))));
    w.handle(frame_event(2, base64("junk")));
    // The two calls take the two acknowledgements off the wire.
    w.command();
    w.command();
    mv::CapturedFrame f;
    ASSERT_TRUE(w.src.get_frame(f, 0));
    // Still the first picture: the junk one neither replaced it nor raised the sequence number.
    EXPECT_EQ(f.seq, 1u);
    EXPECT_EQ(f.pixels[0], 10);
}

TEST(DevtoolsEvents, AddressOfTheMainFrameOnly) {
    WiredSource w;
    // A frame with a parentId is not the main frame and is ignored. So are a non-string url and a
    // frame that is not an object.
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"2","parentId":"1","url":"http://inner/"}}})");
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":5}}})");
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":"x"}})");
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":"http://127.0.0.1/a"}}})");
    // A main frame without a url sends an empty address rather than nothing.
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1"}}})");
    mvtest::Text t;
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_ADDRESS);
    EXPECT_EQ(t.text, "http://127.0.0.1/a");
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_ADDRESS);
    EXPECT_EQ(t.text, "");
    // Address changes send no DevTools command.
    EXPECT_TRUE(w.nothing_sent(0));
}

TEST(DevtoolsEvents, ErrorPageShowsTheAddressThatFailed) {
    WiredSource w;
    // On an error page the non-empty unreachableUrl is shown instead of the error page's own url.
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":"chrome-error://chromewebdata/",)"
             R"("unreachableUrl":"http://127.0.0.1:9/borta"},"type":"Navigation"}})");
    // An empty unreachableUrl falls back to url.
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":"http://127.0.0.1/a","unreachableUrl":""}}})");
    mvtest::Text t;
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_ADDRESS);
    EXPECT_EQ(t.text, "http://127.0.0.1:9/borta");
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.text, "http://127.0.0.1/a");
    EXPECT_TRUE(w.nothing_sent(0));
}

TEST(DevtoolsEvents, HistoryMovesWithoutALoadSendTheShownEntrysTitle) {
    // Only navigations that fire no load ask for the history; a plain one
    // gets its title from the load events.
    struct Case {
        const char* event;
        bool asks;
    } cases[] = {
        {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":"http://a/"},"type":"BackForwardCacheRestore"}})", true},
        {R"({"method":"Page.navigatedWithinDocument","params":{"frameId":"1","url":"http://a/#b"}})", true},
        {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":"http://a/"},"type":"Navigation"}})", false},
        {R"({"method":"Page.frameNavigated","params":{"frame":{"id":"2","parentId":"1","url":"http://a/"},"type":"BackForwardCacheRestore"}})", false},
    };
    for (const Case& c : cases) {
        WiredSource w;
        w.src.screencast_params = {{"format", "png"}};
        w.handle(c.event);
        if (c.asks) {
            EXPECT_EQ(w.params_of("Page.getNavigationHistory").dump(), "{}") << c.event;
        }
        // A restore of the main frame restarts the screencast with the stored screencast_params; a
        // subframe's restore does not.
        if (std::strstr(c.event, "\"type\":\"BackForwardCacheRestore\"") && !std::strstr(c.event, "parentId")) {
            // A restored page fires no load: its screencast restarts here.
            EXPECT_EQ(w.params_of("Page.stopScreencast").dump(), "{}");
            EXPECT_EQ(w.params_of("Page.startScreencast").dump(), R"({"format":"png"})");
        }
        EXPECT_TRUE(w.nothing_sent(0)) << c.event;
    }

    WiredSource w;
    // A history reply yields the title of the entry at currentIndex.
    w.handle(R"({"id":40,"result":{"currentIndex":0,"entries":[{"id":1,"title":"Ett","url":"http://a/1"},)"
             R"({"id":2,"title":"Två","url":"http://a/2"}]}})");
    w.handle(R"({"id":41,"result":{"currentIndex":1,"entries":[{"title":"Ett"},{"title":""}]}})");
    // An index that is out of range, negative or not a number, a non-string title, or an entry
    // that is not an object sends nothing.
    for (const char* bad : {R"({"id":42,"result":{"currentIndex":2,"entries":[{"title":"x"}]}})",
                            R"({"id":43,"result":{"currentIndex":-1,"entries":[{"title":"x"}]}})",
                            R"({"id":44,"result":{"currentIndex":0,"entries":[{"title":5}]}})",
                            R"({"id":45,"result":{"currentIndex":"0","entries":[{"title":"x"}]}})",
                            R"({"id":46,"result":{"currentIndex":0,"entries":["x"]}})"})
        w.handle(bad);
    mvtest::Text t;
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_TITLE);
    EXPECT_EQ(t.text, "Ett");
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_TITLE);
    EXPECT_EQ(t.text, "");
    mvtest::Msg m;
    // Nothing beyond the two titles reached the client.
    EXPECT_FALSE(w.client->read(m, 100));
}

TEST(DevtoolsEvents, OtherPagesAreClosedAndTheirWebAddressesShownHere) {
    WiredSource w;
    // The streamed page's own target id; events about it are left alone.
    w.src.page_target = "STREAMED";
    auto created = [](const char* id, const char* type, const char* url) {
        return json({{"method", "Target.targetCreated"},
                     {"params", {{"targetInfo", {{"targetId", id}, {"type", type}, {"url", url}, {"attached", false}}}}}})
            .dump();
    };
    w.handle(created("STREAMED", "page", "http://127.0.0.1/a"));  // the streamed page itself
    w.handle(created("W1", "service_worker", "http://127.0.0.1/sw.js"));
    w.handle(created("T1", "page", "chrome://newtab/"));
    w.handle(created("T2", "page", "https://hjalp.example/?p=help"));
    w.handle(created("T3", "page", "about:blank"));
    w.handle(created("T4", "page", "http://127.0.0.1/ny"));
    // Without a targetId, nothing is sent.
    w.handle(R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","url":"http://x/"}}})");
    EXPECT_EQ(w.params_of("Target.closeTarget").dump(), R"({"targetId":"T1"})");
    EXPECT_EQ(w.params_of("Target.closeTarget").dump(), R"({"targetId":"T2"})");
    EXPECT_EQ(w.params_of("Page.navigate").dump(), R"({"url":"https://hjalp.example/?p=help"})");
    EXPECT_EQ(w.params_of("Target.closeTarget").dump(), R"({"targetId":"T3"})");
    EXPECT_EQ(w.params_of("Target.closeTarget").dump(), R"({"targetId":"T4"})");
    EXPECT_EQ(w.params_of("Page.navigate").dump(), R"({"url":"http://127.0.0.1/ny"})");
    EXPECT_TRUE(w.nothing_sent(0));
}

TEST(DevtoolsEvents, LoadsAskForTheTitleAndDialogsAreAccepted) {
    WiredSource w;
    // Read from the expectations: each load and each DOMContentLoaded event asks for
    // document.title. Only the first load also asks for the address, and a dialog is accepted at
    // once.
    w.handle(R"({"method":"Page.loadEventFired","params":{"timestamp":1}})");
    w.handle(R"({"method":"Page.domContentEventFired"})");
    w.handle(R"({"method":"Page.javascriptDialogOpening","params":{"message":"hej","type":"alert"}})");
    w.handle(R"({"method":"Page.loadEventFired","params":{"timestamp":2}})");
    const char* title_query = "{\"expression\":\"document.title\",\"returnByValue\":true}";
    EXPECT_EQ(w.params_of("Runtime.evaluate").dump(), title_query);
    // Only after the first load: the address, asked for as an object.
    EXPECT_EQ(w.params_of("Runtime.evaluate").dump(),
              "{\"expression\":\"({mvAddress:location.href})\",\"returnByValue\":true}");
    EXPECT_EQ(w.params_of("Runtime.evaluate").dump(), title_query);
    EXPECT_EQ(w.params_of("Page.handleJavaScriptDialog").dump(), "{\"accept\":true}");
    EXPECT_EQ(w.params_of("Runtime.evaluate").dump(), title_query);
    EXPECT_TRUE(w.nothing_sent(0));
}

// The browser may lose the screencast when a new document replaces the
// page; each main document that loads gets it started afresh, once.
TEST(DevtoolsEvents, LoadedDocumentRestartsTheScreencast) {
    WiredSource w;
    w.src.screencast_params = {{"format", "jpeg"}, {"quality", 85}};
    const std::string load = R"({"method":"Page.loadEventFired","params":{"timestamp":1}})";
    // A subframe navigation commits no main document.
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"2","parentId":"1","url":"http://a/i"},"type":"Navigation"}})");
    // The first load still asks for the title and the address, but restarts nothing.
    w.handle(load);  // no main document committed: nothing to restart
    w.params_of("Runtime.evaluate");
    w.params_of("Runtime.evaluate");
    EXPECT_TRUE(w.nothing_sent(0));
    w.handle(R"({"method":"Page.frameNavigated","params":{"frame":{"id":"1","url":"http://a/"},"type":"Navigation"}})");
    // Acknowledged only; this picture does not count as the new document's load.
    w.handle(frame_event(1, base64(png_of(8, 8, 1, 2, 3))));  // may be the old document's
    w.params_of("Page.screencastFrameAck");
    // DOMContentLoaded asks for the title but does not restart the screencast.
    w.handle(R"({"method":"Page.domContentEventFired","params":{"timestamp":1}})");
    w.params_of("Runtime.evaluate");
    EXPECT_TRUE(w.nothing_sent(0));
    // The load after the main document commits asks for the title, then stops and starts the
    // screencast with the stored parameters. The address is not asked for again.
    w.handle(load);
    w.params_of("Runtime.evaluate");
    EXPECT_EQ(w.params_of("Page.stopScreencast").dump(), "{}");
    EXPECT_EQ(w.params_of("Page.startScreencast").dump(), R"({"format":"jpeg","quality":85})");
    // A second load of the same document restarts nothing.
    w.handle(load);
    w.params_of("Runtime.evaluate");
    EXPECT_TRUE(w.nothing_sent(0));
}

TEST(DevtoolsEvents, TitleAndAddressReplies) {
    WiredSource w;
    // Replies are told apart by their value: a string becomes a title, even an empty one.
    w.handle(R"({"id":30,"result":{"result":{"type":"string","value":"Sida ett"}}})");
    w.handle(R"({"id":31,"result":{"result":{"type":"string","value":""}}})");
    // A number is ignored.
    w.handle(R"({"id":32,"result":{"result":{"type":"number","value":3}}})");
    // An object with a string mvAddress becomes an address; one with another type is ignored.
    w.handle(R"({"id":33,"result":{"result":{"type":"object","value":{"mvAddress":"http://127.0.0.1/x"}}}})");
    w.handle(R"({"id":34,"result":{"result":{"type":"object","value":{"mvAddress":5}}}})");
    mvtest::Text t;
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_TITLE);
    EXPECT_EQ(t.text, "Sida ett");
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_TITLE);
    EXPECT_EQ(t.text, "");
    ASSERT_TRUE(w.text(t));
    EXPECT_EQ(t.kind, proto::TEXT_ADDRESS);
    EXPECT_EQ(t.text, "http://127.0.0.1/x");
    mvtest::Msg m;
    EXPECT_FALSE(w.client->read(m, 100));
}

TEST(DevtoolsEvents, UserAgentLosesHeadless) {
    struct Case {
        const char* agent;
        const char* sent;
    } cases[] = {
        {"Mozilla/5.0 HeadlessChrome/120.0 Safari HeadlessChrome", "Mozilla/5.0 Chrome/120.0 Safari HeadlessChrome"},
        {"Mozilla/5.0 Chrome/120.0", "Mozilla/5.0 Chrome/120.0"},
    };
    // Only the first "HeadlessChrome" becomes "Chrome"; a later one stays.
    for (const Case& c : cases) {
        WiredSource w;
        // A reply carrying userAgent makes the source send Emulation.setUserAgentOverride, here
        // with id 10. The command carries the cleaned agent and a fixed acceptLanguage, Swedish
        // first and then English.
        w.handle(json({{"id", 10}, {"result", {{"product", "x"}, {"userAgent", c.agent}}}}).dump());
        EXPECT_EQ(w.command_text(), json({{"id", 10},
                                          {"method", "Emulation.setUserAgentOverride"},
                                          {"params", {{"acceptLanguage", "sv-SE,sv;q=0.9,en;q=0.8"}, {"userAgent", c.sent}}}})
                                        .dump());
    }
}

TEST(DevtoolsEvents, MessagesOfTheWrongShapeAreIgnored) {
    WiredSource w;
    // Non-objects, a method, id or params of the wrong type, unknown events, error replies, an
    // invalid UTF-8 byte, and deep nesting.
    const char* messages[] = {
        "", "not json", "[1,2,3]", "42", "\"text\"", "null", "{\"method\":5}", "{\"method\":null,\"params\":{}}",
        "{\"id\":1}", "{\"id\":1,\"result\":{}}", "{\"id\":1,\"result\":[1]}", "{\"id\":1,\"error\":{\"code\":-1}}",
        "{\"id\":1,\"result\":{\"userAgent\":7}}", "{\"id\":1,\"result\":{\"result\":\"x\"}}",
        "{\"method\":\"Page.frameNavigated\",\"params\":[]}", "{\"method\":\"Unknown.event\",\"params\":{}}",
        "{\"method\":\"Page.frameNavigated\"}", "{\"id\":\"x\",\"result\":{\"a\":1}}",
        "{\"method\":\"Page.frameNavigated\",\"params\":{\"frame\":{\"url\":\"\xff\"}}}",
        "{\"a\":{\"b\":{\"c\":[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]}}}",
    };
    for (const char* m : messages) w.handle(m);
    // None of these may send a DevTools command or a message to the client.
    EXPECT_TRUE(w.nothing_sent(0));
    mvtest::Msg msg;
    EXPECT_FALSE(w.client->read(msg, 100));
}

}  // namespace
