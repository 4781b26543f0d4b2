// The connect banner: QR codes drawn as terminal text must read back as the very symbol, with its quiet
// zone, on every line the same width; the banner says what a user needs in each situation.

#include "Terminal/ConnectBanner.h"
#include "Terminal/QrCode.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Quenlor;

namespace {

// Reads drawn text back into modules (true = dark), quiet zone included; fails the test on anything
// that is not a half-block cell.
std::vector<std::vector<bool>> readBack(const std::string& text, QrTextStyle style) {
    // In Colour style each line must start with this prefix and end with this reset; both are
    // stripped before the cells are parsed.
    const std::string open = "\x1b[30;107m", close = "\x1b[0m";
    std::vector<std::vector<bool>> rows;
    std::istringstream in(text);
    std::string line;
    // Each text line holds two module rows, the upper and the lower half of every cell.
    while (std::getline(in, line)) {
        if (style == QrTextStyle::Colour) {
            EXPECT_EQ(line.compare(0, open.size(), open), 0) << "each line sets its colours";
            EXPECT_GE(line.size(), open.size() + close.size());
            EXPECT_EQ(line.substr(line.size() - close.size()), close) << "and resets them";
            line = line.substr(open.size(), line.size() - open.size() - close.size());
        }
        std::vector<bool> upper, lower;
        // A space is one byte and each of the three block characters is three bytes in UTF-8, so i
        // advances by the cell's byte length; any other byte stops the read with the rows gathered
        // so far.
        for (size_t i = 0; i < line.size();) {
            bool inkUp = false, inkDown = false;
            if (line[i] == ' ') {
                i += 1;
            } else if (line.compare(i, 3, "\u2580") == 0) {
                inkUp = true, i += 3;
            } else if (line.compare(i, 3, "\u2584") == 0) {
                inkDown = true, i += 3;
            } else if (line.compare(i, 3, "\u2588") == 0) {
                inkUp = inkDown = true, i += 3;
            } else {
                ADD_FAILURE() << "unexpected byte in " << line;
                return rows;
            }
            // In Colour style ink means dark, but in Plain style ink marks light modules and a
            // blank half is dark, so the comparison flips with the style.
            const bool inkIsDark = style == QrTextStyle::Colour;
            upper.push_back(inkUp == inkIsDark);
            lower.push_back(inkDown == inkIsDark);
        }
        rows.push_back(upper);
        rows.push_back(lower);
    }
    return rows;
}

void expectDrawnAs(const QrCode& code, QrTextStyle style, int margin) {
    const std::string text = drawQrCode(code, style, margin);
    const auto rows = readBack(text, style);
    // The drawn size includes the quiet zone on both sides, and an odd size gets one extra row of
    // padding: width 3 with margin 1 gives 5 modules, so 6 rows over 3 lines.
    const int size = code.width() + 2 * margin;
    ASSERT_EQ(static_cast<int>(rows.size()), size + size % 2) << "two module rows per line";
    for (int y = 0; y < static_cast<int>(rows.size()); ++y) {
        ASSERT_EQ(static_cast<int>(rows[y].size()), size) << "line width at row " << y;
        for (int x = 0; x < size; ++x)
            ASSERT_EQ(rows[y][x], code.dark(x - margin, y - margin)) << "module " << x << "," << y << " margin " << margin;
    }
}

} // namespace

TEST(QrText, DrawingReadsBackAsTheSymbolInBothStyles) {
    // A 3-wide symbol gives an odd size for every margin, so every case exercises the padded last
    // line; the URL symbol tests a real encoding.
    const QrCode small = QrCode::fromRows({"#.#", ".#.", "##."});
    const QrCode url = QrCode::encode("http://192.168.1.20:9510/client/");
    for (const QrCode* code : {&small, &url})
        for (QrTextStyle style : {QrTextStyle::Colour, QrTextStyle::Plain})
            for (int margin : {0, 1, 2, 4}) expectDrawnAs(*code, style, margin);
}

TEST(QrText, EncodedSymbolsHaveTheirSizeAndFinderPatterns) {
    struct Case {
        std::string text;
        int width;
    } cases[] = {
        {"http://10.0.0.2:9510/", 25},                            // 21 bytes: version 2 at level M (up to 26)
        {"http://255.255.255.255:65535/client/", 29},             // the longest client URL: version 3 (up to 42)
    };
    for (const auto& c : cases) {
        const QrCode code = QrCode::encode(c.text);
        ASSERT_EQ(code.width(), c.width) << c.text;
        // The three 7x7 finder patterns: a dark ring, a light ring, a dark 3x3 centre.
        for (auto [ox, oy] : {std::pair{0, 0}, {code.width() - 7, 0}, {0, code.width() - 7}})
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 7; ++x) {
                    // ring is the distance to the nearest edge of the 7x7 block, so only distance
                    // 1 is light: (1,3) gives min(1,3,5,3) = 1.
                    const int ring = std::min(std::min(x, y), std::min(6 - x, 6 - y));
                    EXPECT_EQ(code.dark(ox + x, oy + y), ring != 1) << c.text << " at " << ox + x << "," << oy + y;
                }
    }
}

TEST(QrText, LocaleDecidesUtf8InTheLibraryOrder) {
    struct Case {
        const char* all;
        const char* ctype;
        const char* lang;
        bool utf8;
    } cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", true},
        {nullptr, nullptr, "de_DE.utf8", true},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "en_US.UTF-8", false},         // LC_ALL wins
        {"", "C.UTF-8", "POSIX", true},               // an empty one is skipped
        {nullptr, "POSIX", "en_US.UTF-8", false},
    };
    // The arguments are LC_ALL, LC_CTYPE and LANG; the first one that is neither null nor empty
    // decides, both "UTF-8" and "utf8" count, and no value at all means no UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(localeIsUtf8(c.all, c.ctype, c.lang), c.utf8)
            << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(ConnectBanner, SaysWhatToOpenInEachSituation) {
    const std::string block = "\u2588";
    struct Case {
        std::string name;
        ConnectBannerInput input;
        std::vector<std::string> contains;
        size_t codes;   // QR codes drawn
    } cases[] = {
        {"two addresses", {{"192.168.1.20", "10.1.2.3"}, 9510, true, true, true, QrTextStyle::Colour},
         {"http://192.168.1.20:9510/client/", "http://10.1.2.3:9510/client/", "http://localhost:9510/web/"}, 2},
        {"many addresses draw one code", {{"192.168.1.20", "10.1.2.3", "172.16.0.5"}, 9600, true, true, true, QrTextStyle::Plain},
         {"http://172.16.0.5:9600/client/"}, 1},
        {"no UTF-8", {{"192.168.1.20"}, 9510, true, true, false, QrTextStyle::Colour},
         {"http://192.168.1.20:9510/client/"}, 0},
        {"no LAN", {{}, 9510, true, true, true, QrTextStyle::Colour},
         {"No LAN address found", "http://localhost:9510/web/"}, 0},
        {"HTTP down", {{"192.168.1.20"}, 9510, false, true, true, QrTextStyle::Colour},
         {"did not start on port 9510"}, 0},
        {"client off", {{"192.168.1.20"}, 9510, true, false, true, QrTextStyle::Colour},
         {"interfaces.web.enable"}, 0},
    };
    for (const auto& c : cases) {
        const std::string text = connectBanner(c.input);
        for (const auto& part : c.contains) EXPECT_NE(text.find(part), std::string::npos) << c.name << ":\n" << text;
        // Each drawn code carries a quiet zone line at its top: count codes by their colour or block lines.
        size_t codes = 0;
        // A code is counted when a line ending in "/client/" is followed at once by the colour
        // prefix or a full block; "/client/\n" is 9 bytes, so next is the first byte after it, and
        // the search resumes one byte past each match.
        for (size_t at = text.find("/client/\n"); at != std::string::npos; at = text.find("/client/\n", at + 1)) {
            const size_t next = at + 9;
            if (next < text.size() && (text.compare(next, 2, "\x1b[") == 0 || text.compare(next, 3, block) == 0)) ++codes;
        }
        EXPECT_EQ(codes, c.codes) << c.name << ":\n" << text;
        if (!c.input.utf8) {
            // Without UTF-8 no block character may appear anywhere, not only inside a code.
            EXPECT_EQ(text.find(block), std::string::npos) << c.name;
        }
    }
}
