// PCBOARD.SYS and the caller's record in USERS.
#include <cstdio>
#include <cstring>

#include "dropfile.h"
#include "kit.h"

namespace {

// The PCBOARD.SYS record.
namespace pcboard {
constexpr int kSize = 128;
constexpr int kAnsi = 11;
constexpr int kRate = 18, kRateWidth = 5;
constexpr int kUserRecord = 23;  // 16 bits, little-endian, counted from 1
constexpr int kName = 84, kNameWidth = 25;
constexpr int kMinutes = 109;
constexpr int kNode = 111;
constexpr int kPort = 125;
}  // namespace pcboard

// A record of USERS.
namespace users {
constexpr int kSize = 400;
constexpr int kName = 0, kNameWidth = 25;
constexpr int kCity = 25, kCityWidth = 24;
constexpr int kPhone = 61, kPhoneWidth = 13;
constexpr int kSecurity = 107;
}  // namespace users

void read_block(unsigned char* buf, int size) {
    if (pc_fread(buf, 1, size_t(size), gfile) != size_t(size)) {
        char message[TD_MESSAGE];
        std::snprintf(message, sizeof message, "\xfe Error reading file: %s!\n\x07\x07", TDFileShown());
        TDStartupFailure(message);
    }
}

// Fixed-width text: NULs dropped, then the blanks around it removed.
void fixed_text(char* out, const unsigned char* field, int width) {
    out[0] = 0;
    for (int i = 0; i < width; ++i)
        if (field[i]) StrChar(out, field[i]);
    TDStripSpaces(out);
}

bool same_without_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (TDUpper(static_cast<unsigned char>(*a)) != TDUpper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool name_matches(const unsigned char* record, const char* caller) {
    char name[TD_STRING];
    fixed_text(name, record + users::kName, users::kNameWidth);
    return same_without_case(name, caller);
}

// Finds the caller's record: the one PCBOARD.SYS points at when its name is
// the caller's, else the first with the caller's name. The file is open in
// gfile and its first record is already in first.
bool find_caller(const unsigned char* first, int record_number, const char* caller, unsigned char* out) {
    if (record_number >= 1) {
        if (record_number == 1) std::memcpy(out, first, users::kSize);
        bool got = record_number == 1 || (pc_fseek(gfile, long(record_number - 1) * users::kSize, 0) == 0 &&
                                          pc_fread(out, 1, users::kSize, gfile) == size_t(users::kSize));
        if (got && name_matches(out, caller)) return true;
    }
    pc_fseek(gfile, 0, 0);
    while (pc_fread(out, 1, users::kSize, gfile) == size_t(users::kSize))
        if (name_matches(out, caller)) return true;
    return false;
}

}  // namespace

char* TDStripSpaces(char* s) {
    while (s[0] == ' ') std::memmove(s, s + 1, std::strlen(s));
    size_t len = std::strlen(s);
    while (len > 1 && s[len - 1] == ' ') s[--len] = 0;
    return s;
}

void TDReadPcboardSys(void) {
    unsigned char sys[pcboard::kSize];
    unsigned char first[users::kSize];
    unsigned char user[users::kSize];

    TDOpenDropFile("PCBOARD.SYS", "rb");
    read_block(sys, pcboard::kSize);
    TDCloseDropFile();

    char caller[TD_STRING];
    fixed_text(caller, sys + pcboard::kName, pcboard::kNameWidth);
    int record_number = sys[pcboard::kUserRecord] | (sys[pcboard::kUserRecord + 1] << 8);

    TDOpenDropFile("USERS", "rb");
    read_block(first, users::kSize);
    bool found = find_caller(first, record_number, caller, user);
    TDCloseDropFile();

    TDSerialPort = int16_t(int8_t(sys[pcboard::kPort]) - 48);
    fixed_text(gline, sys + pcboard::kRate, pcboard::kRateWidth);
    TDBaudRate = TDParseLong(gline);
    std::strcpy(TDUserName, caller);
    if (found) fixed_text(TDCityState, user + users::kCity, users::kCityWidth);
    TDAnsiColor = sys[pcboard::kAnsi] == 'Y' ? 1 : 0;
    TDSecurityLevel = found ? user[users::kSecurity] : 0;
    TDMinutesLeft = int16_t(sys[pcboard::kMinutes] | (sys[pcboard::kMinutes + 1] << 8));
    if (found) fixed_text(TDPhoneNumber, user + users::kPhone, users::kPhoneWidth);
    TDNode = int16_t(sys[pcboard::kNode] < 0x80 ? sys[pcboard::kNode] : sys[pcboard::kNode] - 0x100);  // a signed byte
    std::strcpy(TDAlias, TDUserName);
}
