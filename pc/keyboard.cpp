#include "keyboard.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "ascii.h"

namespace pc {

namespace {
// Scan codes of the letter keys, a to z.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                     0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Scan codes of the digit row, 1 to 9 and 0.
constexpr uint8_t kDigitScan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// clang-format off
struct Named { const char* name; uint8_t scan; uint8_t ch; };
// clang-format on
constexpr Named kNamedKeys[] = {
    {"Enter", 0x1C, 13},      {"Esc", 0x01, 27},        {"Escape", 0x01, 27},     {"Tab", 0x0F, 9},
    {"Backspace", 0x0E, 8},   {"Space", 0x39, ' '},     {"Home", scan::kHome, 0}, {"End", scan::kEnd, 0},
    {"PgUp", scan::kPgUp, 0}, {"PgDn", scan::kPgDn, 0}, {"Ins", scan::kIns, 0},   {"Del", scan::kDel, 0},
    {"Up", scan::kUp, 0},     {"Down", scan::kDown, 0}, {"Left", scan::kLeft, 0}, {"Right", scan::kRight, 0},
    {"F11", scan::kF11, 0},   {"F12", scan::kF12, 0},
};
}  // namespace

BiosKey key_for_char(uint8_t ch) {
    switch (ch) {
        case 13: return bios_key(0x1C, 13);
        case 27: return bios_key(0x01, 27);
        case 8: return bios_key(0x0E, 8);
        case 9: return bios_key(0x0F, 9);
        case ' ': return bios_key(0x39, ' ');
        default: break;
    }
    if (ascii_alpha(ch)) return bios_key(kLetterScan[ascii_lower(ch) - 'a'], ch);
    if (ch >= '0' && ch <= '9') return bios_key(kDigitScan[ch - '0'], ch);
    return bios_key(0, ch);
}

std::optional<BiosKey> key_for_alt(char letter) {
    if (!ascii_alpha(static_cast<unsigned char>(letter))) return std::nullopt;
    return bios_key(kLetterScan[ascii_lower(static_cast<unsigned char>(letter)) - 'a'], 0);
}

std::optional<BiosKey> key_for_name(std::string_view name) {
    for (const Named& n : kNamedKeys)
        if (ascii_iequal(name, n.name)) return bios_key(n.scan, n.ch);
    // F1 to F10: one or two digits; a longer number is no key.
    if (name.size() >= 2 && name.size() <= 3 && (name[0] == 'F' || name[0] == 'f')) {
        int n = 0;
        for (char c : name.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 10) return bios_key(uint8_t(scan::kF1 + n - 1), 0);
        return std::nullopt;
    }
    if (name.size() == 5 && ascii_iequal(name.substr(0, 4), "Alt+")) return key_for_alt(name[4]);
    return std::nullopt;
}

bool Keyboard::push(BiosKey k) {
    if (!has_room()) return false;
    keys_.push_back(k);
    ++arrivals_;
    return true;
}

BiosKey Keyboard::pop() {
    BiosKey k = keys_.front();
    keys_.pop_front();
    return k;
}

bool Keyboard::take(BiosKey k) {
    auto at = std::find(keys_.begin(), keys_.end(), k);
    if (at == keys_.end()) return false;
    keys_.erase(at);
    return true;
}

}  // namespace pc
