/*
 * Stands in for a HID device and a keyboard layout in tests. open succeeds only while the device
 * is marked present and the caller asks for one fixed vendor, product, usage page and usage. After
 * that, write copies each report into a list that reports() hands back and clear() empties.
 * Everything but the version sits behind one mutex, so one test thread can inspect reports while
 * another writes. The layout maps virtual keys to scan codes, and characters to keys with extra
 * bits above the low byte.
 */
#include "platform/fake/RecordingHidDevice.h"

#include <cstring>
#include <map>

namespace Quenlor::Platform {

RecordingHidDevice::RecordingHidDevice(bool present, std::uint16_t version) : _present(present), _version(version) {}

bool RecordingHidDevice::prepare(std::string&) { return true; }

bool RecordingHidDevice::open(std::uint16_t vendor, std::uint16_t product, std::uint16_t usagePage, std::uint16_t usage) {
    std::lock_guard<std::mutex> lock(_mutex);
    // This is worked out afresh on every call, so a second open with other ids closes the device
    // again.
    _open = _present && vendor == 0x9512 && product == 0x9512 && usagePage == 0xFF00 && usage == 1;
    return _open;
}

bool RecordingHidDevice::isOpen() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _open;
}

// No lock is needed because _version is set only by the constructor.
std::uint16_t RecordingHidDevice::version() const { return _version; }

bool RecordingHidDevice::write(const std::uint8_t* report, std::size_t size) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A closed device records nothing and returns false, which is how tests see writes made after
    // close.
    if (!_open) return false;
    _reports.emplace_back(report, report + size);
    return true;
}

void RecordingHidDevice::close() {
    std::lock_guard<std::mutex> lock(_mutex);
    _open = false;
}

std::vector<std::vector<std::uint8_t>> RecordingHidDevice::reports() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _reports;
}

void RecordingHidDevice::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _reports.clear();
}

int UsKeyboardLayout::scanCode(int vk) {
    static const char* letters = "\x1e\x30\x2e\x20\x12\x21\x22\x23\x17\x24\x25\x26\x32\x31\x18\x19\x10\x13\x1f\x14\x16\x2f\x11\x2d\x15\x2c";
    // The string is indexed by vk - 'A', and each byte is cast through unsigned char so it is
    // never read as negative.
    if (vk >= 'A' && vk <= 'Z') return static_cast<unsigned char>(letters[vk - 'A']);
    // The digits 1 to 9 map to consecutive codes: '5' gives 0x02 + 4 = 0x06. '0' comes from the
    // table below.
    if (vk >= '1' && vk <= '9') return 0x02 + (vk - '1');
    static const std::map<int, int> others{{'0', 0x0B}, {8, 0x0E},    {9, 0x0F},    {13, 0x1C},  {16, 0x2A},  {17, 0x1D},
                                           {27, 0x01},  {32, 0x39},   {37, 0x4B},   {38, 0x48},  {39, 0x4D},  {40, 0x50},
                                           {45, 0x52},  {46, 0x53},   {91, 0x5B},   {92, 0x5C},  {112, 0x3B}, {160, 0x2A},
                                           {161, 0x36}, {162, 0x1D},  {163, 0x1D},  {164, 0x38}, {165, 0x38}, {186, 0x27}};
    const auto found = others.find(vk);
    // Lowercase letters and any key not listed give 0.
    return found == others.end() ? 0 : found->second;
}

int UsKeyboardLayout::keyForCharacter(int c) {
    if (c >= 'a' && c <= 'z') return 'A' + (c - 'a');
    // Uppercase letters carry the 0x100 bit above the key code: 'B' gives 66 | 0x100 = 322, while
    // 'b' gives plain 66.
    if (c >= 'A' && c <= 'Z') return c | 0x100;
    if (c >= '0' && c <= '9') return c;
    if (c == ' ') return 32;
    if (c == '!') return '1' | 0x100;
    if (c == ';') return 186;
    if (c == 0x20AC) return 'E' | 0x600;   // AltGr+E
    // Any other character has no key.
    return -1;
}

} // namespace Quenlor::Platform
