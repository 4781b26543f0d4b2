#pragma once
// QrCode: a QR code symbol as a square of dark and light modules, and its drawing as terminal text.
// The symbol is made by libqrencode; the drawing puts two module rows on one line with the Unicode
// half blocks, so a phone's camera can read it straight from the terminal.

#include <string>
#include <vector>

namespace Quenlor {

class QrCode {
public:
    // Encodes text (8-bit mode, error correction M). Throws Poco::RuntimeException when it does not fit.
    static QrCode encode(const std::string& text);
    // A symbol from rows of '#' (dark) and anything else (light); every row as long as there are rows.
    static QrCode fromRows(const std::vector<std::string>& rows);

    int width() const { return _width; }
    bool dark(int x, int y) const;   // false outside the symbol (the quiet zone)

private:
    int _width = 0;
    std::vector<bool> _modules;   // row by row
};

enum class QrTextStyle {
    // Black modules on a white ground set with ANSI colours: reads right on dark and light terminals.
    Colour,
    // Without colours: light modules drawn as blocks in the terminal's text colour, dark ones left blank,
    // for the usual light text on a dark ground.
    Plain,
};

// The symbol with a quiet zone of `margin` light modules around it, two module rows per line, each line
// ending with '\n'. Every line shows the same number of characters (width + 2 * margin).
std::string drawQrCode(const QrCode& code, QrTextStyle style, int margin = 2);

} // namespace Quenlor
