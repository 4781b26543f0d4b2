#include "QrCode.h"

#include <Poco/Exception.h>

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Quenlor {

QrCode QrCode::encode(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), &QRcode_free);
    if (!symbol) throw Poco::RuntimeException("cannot make a QR code of " + text, std::strerror(errno));
    QrCode code;
    code._width = symbol->width;
    code._modules.resize(static_cast<size_t>(code._width) * code._width);
    for (size_t i = 0; i < code._modules.size(); ++i) code._modules[i] = (symbol->data[i] & 1) != 0;
    return code;
}

QrCode QrCode::fromRows(const std::vector<std::string>& rows) {
    QrCode code;
    code._width = static_cast<int>(rows.size());
    for (const auto& row : rows) {
        if (row.size() != rows.size()) throw Poco::InvalidArgumentException("a QR code is square");
        for (char c : row) code._modules.push_back(c == '#');
    }
    return code;
}

bool QrCode::dark(int x, int y) const {
    if (x < 0 || y < 0 || x >= _width || y >= _width) return false;
    return _modules[static_cast<size_t>(y) * _width + x];
}

std::string drawQrCode(const QrCode& code, QrTextStyle style, int margin) {
    // Colour: the text colour draws dark modules on a white ground. Plain: the text colour draws the
    // light ones.
    const bool inkIsDark = style == QrTextStyle::Colour;
    static const char* const cells[4] = {" ", "\u2584", "\u2580", "\u2588"};   // ink: none, lower, upper, both
    const int first = -margin;
    const int last = code.width() + margin;   // exclusive
    std::string out;
    for (int y = first; y < last; y += 2) {
        if (style == QrTextStyle::Colour) out += "\x1b[30;107m";
        for (int x = first; x < last; ++x) {
            const bool upper = code.dark(x, y) == inkIsDark;
            // An odd number of rows leaves the lower half of the last line in the quiet zone (light).
            const bool lower = code.dark(x, y + 1) == inkIsDark;
            out += cells[(upper ? 2 : 0) | (lower ? 1 : 0)];
        }
        if (style == QrTextStyle::Colour) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

} // namespace Quenlor
