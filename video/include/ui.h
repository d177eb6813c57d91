// The text-mode screen library: cells and rectangles written straight into
// video memory, the cursor, teletype output into rows 1-23, boxes and
// windows, and the BIOS keyboard. Coordinates are 1-based, row first.
#pragma once

#include "kit_api.h"

QUIBRA_KIT_API extern int UIDirect;      // 1: write at any time; 0: CGA, wait for retrace
QUIBRA_KIT_API extern int UIDisplaySeg;  // 0xB800 colour, 0xB000 monochrome
QUIBRA_KIT_API extern int UIDisplayOff;  // start of the displayed page
QUIBRA_KIT_API extern int UIFore;        // colour used by UIPutc
QUIBRA_KIT_API extern int UIBack;        // 8-15 carry the blink bit

struct UIWindow {
    int top, left, bottom, right;
    int attribute;  // 0: the window was not drawn
    int style;
    unsigned char* saveunder;
    int cursor_row, cursor_col;
    int cursor_was_on;
};

// Fast cell and rectangle primitives.
QUIBRA_KIT_API void UIInitialize(void);
QUIBRA_KIT_API void UIFill(int top, int left, int bottom, int right, int ch, int attr);
QUIBRA_KIT_API void UIFillOne(int row, int col, int ch, int attr);
QUIBRA_KIT_API void UISave(int top, int left, int bottom, int right, void* buf);
QUIBRA_KIT_API void UIRestore(int top, int left, int bottom, int right, const void* buf);
QUIBRA_KIT_API void UIMove(int top, int left, int bottom, int right, int dtop, int dleft);
QUIBRA_KIT_API void UIOutStr(int row, int col, const char* str);
QUIBRA_KIT_API int UIKeyPressed(void);
QUIBRA_KIT_API int UIGetKey(void);

// Cursor, teletype, boxes and windows.
QUIBRA_KIT_API void UICursorOff(void);
QUIBRA_KIT_API void UICursorOn(void);
QUIBRA_KIT_API void UICursorSet(int start, int end);
QUIBRA_KIT_API void UICursorMove(int row, int col);
QUIBRA_KIT_API int UICursorRow(void);
QUIBRA_KIT_API int UICursorColumn(void);
QUIBRA_KIT_API int UIIsCursorOn(void);
QUIBRA_KIT_API void UICenter(int row, int col, const char* str);
QUIBRA_KIT_API int UIPutc(int c);
QUIBRA_KIT_API void UIDrawBox(int top, int left, int bottom, int right, int single, int attr);
QUIBRA_KIT_API int UIIsColor(void);
QUIBRA_KIT_API void UIWinDraw(int top, int left, int bottom, int right, int attr, int style);
QUIBRA_KIT_API UIWindow* UIWinOpen(int top, int left, int bottom, int right, int attr, int style = 0);
QUIBRA_KIT_API UIWindow* UIWinClose(UIWindow* win);
