#include "platform/linux/X11Keys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace Quenlor::Platform::X11Keys {

// The keysyms of a virtual key, the preferred first; none for keys X has no symbol for.
std::vector<unsigned long> keysymsOf(int vk) {
    if (vk >= 'A' && vk <= 'Z') return {static_cast<unsigned long>(XK_a + (vk - 'A'))};
    if (vk >= '0' && vk <= '9') return {static_cast<unsigned long>(XK_0 + (vk - '0'))};
    if (vk >= 96 && vk <= 105) return {static_cast<unsigned long>(XK_KP_0 + (vk - 96))};
    if (vk >= 112 && vk <= 135) return {static_cast<unsigned long>(XK_F1 + (vk - 112))};
    switch (vk) {
    case 8: return {XK_BackSpace};
    case 9: return {XK_Tab};
    case 12: return {XK_Clear};
    case 13: return {XK_Return};
    case 16: return {XK_Shift_L};
    case 17: return {XK_Control_L};
    case 18: return {XK_Alt_L};
    case 19: return {XK_Pause};
    case 20: return {XK_Caps_Lock};
    case 21: return {XK_Hangul, XK_Kana_Shift};
    case 23: return {XK_Hangul_Jeonja};
    case 24: return {XK_Hangul_End};
    case 25: return {XK_Hangul_Hanja, XK_Kanji};
    case 27: return {XK_Escape};
    case 28: return {XK_Henkan};
    case 29: return {XK_Muhenkan};
    case 31: return {XK_Mode_switch};
    case 32: return {XK_space};
    case 33: return {XK_Prior};
    case 34: return {XK_Next};
    case 35: return {XK_End};
    case 36: return {XK_Home};
    case 37: return {XK_Left};
    case 38: return {XK_Up};
    case 39: return {XK_Right};
    case 40: return {XK_Down};
    case 41: return {XK_Select};
    case 42: return {XK_Print};
    case 43: return {XK_Execute};
    case 44: return {XK_Print};
    case 45: return {XK_Insert};
    case 46: return {XK_Delete};
    case 47: return {XK_Help};
    case 91: return {XK_Super_L};
    case 92: return {XK_Super_R};
    case 93: return {XK_Menu};
    case 95: return {XF86XK_Sleep};
    case 106: return {XK_KP_Multiply};
    case 107: return {XK_KP_Add};
    case 108: return {XK_KP_Separator};
    case 109: return {XK_KP_Subtract};
    case 110: return {XK_KP_Decimal};
    case 111: return {XK_KP_Divide};
    case 144: return {XK_Num_Lock};
    case 145: return {XK_Scroll_Lock};
    case 160: return {XK_Shift_L};
    case 161: return {XK_Shift_R};
    case 162: return {XK_Control_L};
    case 163: return {XK_Control_R};
    case 164: return {XK_Alt_L};
    case 165: return {XK_ISO_Level3_Shift, XK_Alt_R};
    case 166: return {XF86XK_Back};
    case 167: return {XF86XK_Forward};
    case 168: return {XF86XK_Refresh};
    case 169: return {XF86XK_Stop};
    case 170: return {XF86XK_Search};
    case 171: return {XF86XK_Favorites};
    case 172: return {XF86XK_HomePage};
    case 173: return {XF86XK_AudioMute};
    case 174: return {XF86XK_AudioLowerVolume};
    case 175: return {XF86XK_AudioRaiseVolume};
    case 176: return {XF86XK_AudioNext};
    case 177: return {XF86XK_AudioPrev};
    case 178: return {XF86XK_AudioStop};
    case 179: return {XF86XK_AudioPlay};
    case 180: return {XF86XK_Mail};
    case 181: return {XF86XK_AudioMedia};
    case 182: return {XF86XK_MyComputer};
    case 183: return {XF86XK_Calculator};
    case 186: return {XK_semicolon};
    case 187: return {XK_equal};
    case 188: return {XK_comma};
    case 189: return {XK_minus};
    case 190: return {XK_period};
    case 191: return {XK_slash};
    case 192: return {XK_grave};
    case 219: return {XK_bracketleft};
    case 220: return {XK_backslash};
    case 221: return {XK_bracketright};
    case 222: return {XK_apostrophe};
    case 223: return {XK_section};
    case 226: return {XK_less};
    case 246: return {0xFD0E};   // 3270 Attn
    case 247: return {0xFD1C};   // 3270 CursorSelect
    case 248: return {0xFD1D};   // 3270 ExSelect
    case 249: return {0xFD06};   // 3270 EraseEOF
    case 250: return {0xFD16};   // 3270 Play
    case 251: return {XF86XK_ZoomIn};
    case 253: return {0xFD0A};   // 3270 PA1
    case 254: return {XK_Clear};
    default: return {};   // accept, processkey, packet, noname and unknown codes have no symbol
    }
}

int virtualKeyOf(unsigned long keysym) {
    // the keys a layout's characters sit on: letters, digits and the punctuation keys
    if (keysym >= XK_a && keysym <= XK_z) return 'A' + static_cast<int>(keysym - XK_a);
    if (keysym >= XK_A && keysym <= XK_Z) return 'A' + static_cast<int>(keysym - XK_A);
    if (keysym >= XK_0 && keysym <= XK_9) return '0' + static_cast<int>(keysym - XK_0);
    for (int vk = 1; vk < 255; ++vk) {
        if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) continue;
        for (unsigned long symbol : keysymsOf(vk))
            if (symbol == keysym) return vk;
    }
    return 0;
}

int scanCodeOfKeycode(int keycode) {
    const int evdev = keycode - 8;
    // up to F12 the kernel's key numbers are the scan codes; the keys after them are the extended ones
    if (evdev > 0 && evdev <= 88) return evdev;
    switch (evdev) {
    case 96: return 0x1C;    // keypad enter
    case 97: return 0x1D;    // right ctrl
    case 98: return 0x35;    // keypad divide
    case 99: return 0x37;    // print
    case 100: return 0x38;   // right alt
    case 102: return 0x47;   // home
    case 103: return 0x48;   // up
    case 104: return 0x49;   // page up
    case 105: return 0x4B;   // left
    case 106: return 0x4D;   // right
    case 107: return 0x4F;   // end
    case 108: return 0x50;   // down
    case 109: return 0x51;   // page down
    case 110: return 0x52;   // insert
    case 111: return 0x53;   // delete
    case 119: return 0x45;   // pause
    case 125: return 0x5B;   // left meta
    case 126: return 0x5C;   // right meta
    case 127: return 0x5D;   // menu
    default: return 0;
    }
}

} // namespace Quenlor::Platform::X11Keys
