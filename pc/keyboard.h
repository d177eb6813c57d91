// The BIOS keyboard buffer: keys as scan code and character pairs, and the
// names of the keys a sysop can press.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// A key as the BIOS gives it: scan code in the high byte, character low.
using BiosKey = uint16_t;
constexpr BiosKey bios_key(uint8_t scan, uint8_t ch) { return BiosKey((scan << 8) | ch); }

// Scan codes of the keys without a character.
namespace scan {
constexpr uint8_t kF1 = 0x3B, kF10 = 0x44, kF11 = 0x85, kF12 = 0x86;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F, kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
}  // namespace scan

// The key for an ordinary character byte (Enter, Escape, Backspace, Tab and
// the letters get their scan codes).
BiosKey key_for_char(uint8_t ch);
// Alt with a letter (a-z or A-Z); nullopt for anything else.
std::optional<BiosKey> key_for_alt(char letter);
// A key by name: "F10", "Alt+D", "Home", "Esc", "Up", "Enter" ...
std::optional<BiosKey> key_for_name(std::string_view name);

class Keyboard {
   public:
    static constexpr size_t kCapacity = 15;  // as the BIOS buffer

    bool has_room() const { return keys_.size() < kCapacity; }
    bool push(BiosKey k);
    bool empty() const { return keys_.empty(); }
    BiosKey peek() const { return keys_.front(); }
    BiosKey pop();
    // Takes the first of this key out, wherever it waits; false if none.
    bool take(BiosKey k);
    // How many keys have come (a wait ends on one that comes, not on one
    // already there).
    uint64_t arrivals() const { return arrivals_; }

   private:
    std::deque<BiosKey> keys_;
    uint64_t arrivals_ = 0;
};

// Decodes a key script: ordinary bytes are characters, <Name> names a key,
// << is a '<'. Feed bytes as they come; keys() receives each complete key.
class KeyScript {
   public:
    template <typename Sink>
    void feed(uint8_t byte, Sink&& sink) {
        if (!in_name_) {
            // clang-format off
            if (byte == '<') { in_name_ = true; name_.clear(); }
            else sink(key_for_char(byte));
            // clang-format on
            return;
        }
        if (byte == '<' && name_.empty()) {
            in_name_ = false;
            sink(key_for_char('<'));
            return;
        }
        if (byte != '>') {
            if (name_.size() < 32) name_ += char(byte);
            return;
        }
        in_name_ = false;
        if (auto k = key_for_name(name_)) sink(*k);
    }

   private:
    bool in_name_ = false;
    std::string name_;
};

}  // namespace pc
