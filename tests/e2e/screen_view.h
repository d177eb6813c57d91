// A terminal's 80 x 25 screen, read back through libvterm: the sysop's
// terminal (the door on a pseudo-terminal) and the caller's alike.
#pragma once

#include <vterm.h>

#include <functional>
#include <string>

class ScreenView {
   public:
    // utf8: the terminal decodes UTF-8 (else one byte is one character).
    // homes_on_clear: ESC [ 2 J also homes the cursor, as an ANSI-BBS
    // terminal (like ANSI.SYS) does and a VT terminal does not.
    // answer: where the terminal's own answers go (its cursor position).
    ScreenView(bool utf8, bool homes_on_clear, std::function<void(const std::string&)> answer = nullptr);
    ~ScreenView();
    ScreenView(const ScreenView&) = delete;
    ScreenView& operator=(const ScreenView&) = delete;

    void feed(const char* bytes, size_t n);  // as the terminal receives them

    std::string row(int r) const;              // 1-based, UTF-8, trailing blanks kept
    std::string screen() const;                // all rows, one per line
    VTermScreenCell cell(int r, int c) const;  // 1-based
    VTermPos cursor() const;                   // 0-based, as libvterm gives it
    bool cursor_visible() const { return cursor_visible_; }

   private:
    static int on_prop(VTermProp prop, VTermValue* val, void* user);

    VTerm* vt_;
    VTermScreen* vs_;
    bool homes_on_clear_;
    int clear_match_ = 0;  // how much of ESC [ 2 J has just come
    bool cursor_visible_ = true;
    std::function<void(const std::string&)> answer_;
};
