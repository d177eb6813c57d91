// Finds the multitasking host at start-up and gives the rest of the time
// slice back to it while the door waits for a key.
#include "pc.h"
#include "slice.h"

int TDMultitaskerType = 0;

namespace {

enum : int { kNone = 0, kDesqview = 1, kWindows = 2, kOS2v20 = 3, kOS2v21 = 4, kTypes = 5 };

bool detect_none() { return false; }

bool detect_desqview() {
    PCRegs r;
    r.ax = 0x2B01;  // set date, with the invalid date 'DESQ'
    r.cx = 0x4445;
    r.dx = 0x5351;
    pc_int86(0x21, &r);
    return r.al() != 0xFF;
}

bool detect_windows() {
    PCRegs r;
    r.ax = 0x1600;
    pc_int86(0x2F, &r);
    uint8_t al = r.al();
    return !(al == 0x00 || al == 0x80 || al == 0x01 || al == 0xFF || al < 0x03);
}

PCRegs dos_version() {
    PCRegs r;
    r.ax = 0x3000;
    pc_int86(0x21, &r);
    return r;
}

bool detect_os2_v20() {
    PCRegs r = dos_version();
    return r.al() >= 20 && r.ah() < 10;
}

bool detect_os2_v21() {
    PCRegs r = dos_version();
    return r.al() >= 20 && r.ah() >= 10;
}

void release_none() {}

void release_desqview() {
    PCRegs r;
    r.ax = 0x101A;
    pc_int86(0x15, &r);
    r.ax = 0x1000;
    pc_int86(0x15, &r);
    r.ax = 0x1025;
    pc_int86(0x15, &r);
}

void release_multiplex() {
    PCRegs r;
    r.ax = 0x1680;
    pc_int86(0x2F, &r);
}

void release_hlt() {
    // HLT followed by the bytes 35h CAh, with DX = 0 and AX = 1; DX kept.
    static const uint8_t kIdleSignature[2] = {0x35, 0xCA};
    PCRegs r;
    r.dx = 0;
    r.ax = 1;
    pc_enable();
    pc_hlt(kIdleSignature, 2, &r);
}

bool (*const detect_routines[kTypes])() = {detect_none, detect_desqview, detect_windows, detect_os2_v20,
                                           detect_os2_v21};
void (*const release_routines[kTypes])() = {release_none, release_desqview, release_multiplex, release_multiplex,
                                            release_hlt};

}  // namespace

int TDDetectMultitasker(void) {
    for (int type = kDesqview; type < kTypes; ++type)
        if (detect_routines[type]()) {
            multitasker_type = type;
            return type;
        }
    return 0;
}

void TDTimeslice(void) {
    if (multitasker_type >= 0 && multitasker_type < kTypes) release_routines[multitasker_type]();
}
