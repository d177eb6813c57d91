// The text-mode screen library: cells and rectangles written straight into
// video memory, the cursor, teletype output into rows 1-23, boxes and
// windows, and the BIOS keyboard. Coordinates are 1-based, row first.
#pragma once

extern int UIDirect;      // 1: write at any time; 0: CGA, wait for retrace
extern int UIDisplaySeg;  // 0xB800 colour, 0xB000 monochrome
extern int UIDisplayOff;  // start of the displayed page
extern int UIFore;        // colour used by UIPutc
extern int UIBack;        // 8-15 carry the blink bit

struct UIWindow {
    int top, left, bottom, right;
    int attribute;  // 0: the window was not drawn
    int style;
    unsigned char* saveunder;
    int cursor_row, cursor_col;
    int cursor_was_on;
};

// Fast cell and rectangle primitives.
void UIInitialize(void);
void UIFill(int top, int left, int bottom, int right, int ch, int attr);
void UIFillOne(int row, int col, int ch, int attr);
void UISave(int top, int left, int bottom, int right, void* buf);
void UIRestore(int top, int left, int bottom, int right, const void* buf);
void UIMove(int top, int left, int bottom, int right, int dtop, int dleft);
void UIOutStr(int row, int col, const char* str);
int UIKeyPressed(void);
int UIGetKey(void);

// Cursor, teletype, boxes and windows.
void UICursorOff(void);
void UICursorOn(void);
void UICursorSet(int start, int end);
void UICursorMove(int row, int col);
int UICursorRow(void);
int UICursorColumn(void);
int UIIsCursorOn(void);
void UICenter(int row, int col, const char* str);
int UIPutc(int c);
void UIDrawBox(int top, int left, int bottom, int right, int single, int attr);
int UIIsColor(void);
void UIWinDraw(int top, int left, int bottom, int right, int attr, int style);
UIWindow* UIWinOpen(int top, int left, int bottom, int right, int attr, int style = 0);
UIWindow* UIWinClose(UIWindow* win);
