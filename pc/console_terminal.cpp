// The sysop's terminal, drawn with curses: code page 437 glyphs as their
// Unicode equivalents, PC attributes as curses colours, keys decoded into
// BIOS scan code and character pairs.
#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1  // NOLINT(bugprone-reserved-identifier): curses' wide-character calls
#endif
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ascii.h"
#include "console.h"
#include "cp437.h"

namespace pc {

namespace {

// PC colour number (0-7) to curses colour.
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// clang-format off
struct CursesKey { int code; uint8_t scan; uint8_t ch; };
// clang-format on
constexpr CursesKey kCursesKeys[] = {
    {KEY_HOME, scan::kHome, 0}, {KEY_END, scan::kEnd, 0},     {KEY_PPAGE, scan::kPgUp, 0}, {KEY_NPAGE, scan::kPgDn, 0},
    {KEY_IC, scan::kIns, 0},    {KEY_DC, scan::kDel, 0},      {KEY_UP, scan::kUp, 0},      {KEY_DOWN, scan::kDown, 0},
    {KEY_LEFT, scan::kLeft, 0}, {KEY_RIGHT, scan::kRight, 0}, {KEY_BACKSPACE, 0x0E, 8},    {KEY_ENTER, 0x1C, 13},
    {KEY_F(11), scan::kF11, 0}, {KEY_F(12), scan::kF12, 0},   {KEY_A1, scan::kHome, 0},    {KEY_C1, scan::kEnd, 0},
    {KEY_FIND, scan::kHome, 0}, {KEY_SELECT, scan::kEnd, 0},
};

// Without a UTF-8 locale: the glyphs of code page 437 as the terminal's line
// drawing set (0xB0-0xDF, by their curses names) or as ASCII stand-ins.
// clang-format off
enum Drawn : char { kShade = 'S', kV = '|', kH = '-', kUl = 'a', kUr = 'b', kLl = 'c', kLr = 'd', kLt = 'e',
                    kRt = 'f', kTt = 'g', kBt = 'h', kPlus = '+', kBlock = '#' };
// clang-format on
constexpr char kBoxes[49] =  // B0 to DF
    "SSS|fffbbf|bdddb"       // B0-BF
    "chge-+eecahge-+h"       // C0-CF
    "hggccaa++da#####";      // D0-DF
// One plain letter for each glyph from 80h on, so the place in the string is the byte less 80h:
// 80h is the first entry, C, and 81h the second, u. Nothing may be added or dropped in the middle,
// or each later glyph shifts.
constexpr char kLetters[49] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?--?"
    "?!<>";                                                      // 80-AF
constexpr char kSigns[33] = "aBGpSsmtFTOdif8n=+><()-~o..vn2* ";  // E0-FF

// The tables hold letters and not the ACS_ values themselves, because curses fills those in only
// once a terminal has been opened. Double and mixed lines fall together with single ones: C9h, a
// double upper left corner, is 'a' in kBoxes and comes out as ACS_ULCORNER, just as DAh does.
chtype line_drawing(uint8_t ch) {
    if (ch >= 0xB0 && ch <= 0xDF) {
        switch (kBoxes[ch - 0xB0]) {
            case kShade: return ACS_CKBOARD;
            case kV: return ACS_VLINE;
            case kH: return ACS_HLINE;
            case kUl: return ACS_ULCORNER;
            case kUr: return ACS_URCORNER;
            case kLl: return ACS_LLCORNER;
            case kLr: return ACS_LRCORNER;
            case kLt: return ACS_LTEE;
            case kRt: return ACS_RTEE;
            case kTt: return ACS_TTEE;
            case kBt: return ACS_BTEE;
            case kPlus: return ACS_PLUS;
            default: return ACS_BLOCK;
        }
    }
    if (ch >= 0x20 && ch < 0x7F) return ch;
    if (ch >= 0x80 && ch < 0xB0) return chtype(kLetters[ch - 0x80]);
    if (ch >= 0xE0) return chtype(kSigns[ch - 0xE0]);
    // Only 00h to 1Fh and 7Fh get this far.
    return ch == 0 ? ' ' : '*';  // the control-code pictures
}

constexpr const char* kDefaultTerm = "xterm";

// Answers for the locale in force at the moment, so it tells nothing of the environment until
// setlocale has run.
bool utf8_locale() {
    const char* cs = nl_langinfo(CODESET);
    return cs && (!std::strcmp(cs, "UTF-8") || !std::strcmp(cs, "utf8"));
}

// Moves between plain output and the curses screen. The first present() starts curses, suspend()
// and resume() leave and re-enter it, and shutdown() ends it. fullscreen_ says which side holds
// now, and with it whether text is written at once or kept in pending_, and whether keys are read
// at all.
class TerminalConsole : public Console {
   public:
    explicit TerminalConsole(bool on_tty) {
        if (on_tty) {
            in_ = std::fopen("/dev/tty", "r");
            out_ = std::fopen("/dev/tty", "w");
        }
        // Input and output fall back as a pair, and child_terminal_fd() relies on it: it looks at
        // in_ alone.
        if (!in_ || !out_) {
            in_ = stdin;
            out_ = stdout;
        }
        if (!std::setlocale(LC_CTYPE, "") || !utf8_locale()) {
            // With no locale set at all, a terminal of today speaks UTF-8.
            if (!std::getenv("LC_ALL") && !std::getenv("LC_CTYPE") && !std::getenv("LANG"))
                std::setlocale(LC_CTYPE, "C.UTF-8");
        }
        utf8_ = utf8_locale();
        // Taken before curses changes the modes, since emergency_restore() puts these very
        // settings back.
        have_termios_ = tcgetattr(fileno(in_), &saved_termios_) == 0;
        // Marks the cells as not yet drawn: a blank of 20h with attribute 07h differs from FFh
        // FFh, so the first present() draws it.
        std::memset(drawn_, 0xFF, sizeof drawn_);
    }

    void write_stdout(const char* bytes, size_t n) override {
        if (fullscreen_) {
            // The bell sounds now; text waits until the terminal is given
            // back, where it stays readable.
            for (size_t i = 0; i < n; ++i) {
                if (bytes[i] == 7) beep();
                else pending_ += bytes[i];
            }
            return;
        }
        // pending_ keeps code page 437 bytes too, so held text is converted here, once, when it is
        // finally written.
        std::string text = utf8_ ? cp437_to_utf8(bytes, n) : std::string(bytes, n);
        const char* p = text.data();
        size_t left = text.size();
        // A write may take only part of the text, so the loop goes on from where it stopped. On an
        // error the rest is dropped.
        while (left > 0) {
            ssize_t w = ::write(fileno(out_), p, left);
            if (w <= 0) return;
            p += w;
            left -= size_t(w);
        }
    }

    void note(const std::string& line) override {
        std::string text = line + "\n";
        write_stdout(text.data(), text.size());
    }

    void present(const ScreenState& s) override {
        if (!fullscreen_) start();
        // This copies the pointer and not the cells. A resize draws from it again, so the text
        // buffer has to stay alive between calls.
        last_ = s;
        bool changed = false;
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col) {
                // Two bytes a cell: row 1, column 2 is cell 82 and starts at byte 164.
                int i = (row * 80 + col) * 2;
                if (s.cells[i] == drawn_[i] && s.cells[i + 1] == drawn_[i + 1]) continue;
                drawn_[i] = s.cells[i];
                drawn_[i + 1] = s.cells[i + 1];
                draw_cell(row, col, s.cells[i], s.cells[i + 1]);
                changed = true;
            }
        if (s.cursor_visible != cursor_visible_) {
            curs_set(s.cursor_visible ? 1 : 0);
            cursor_visible_ = s.cursor_visible;
            changed = true;
        }
        // Drawing a cell moves the curses cursor along with it, so after any change the cursor is
        // put back even when its own position is the same as before.
        if (changed || s.cursor_row != cursor_row_ || s.cursor_col != cursor_col_) {
            cursor_row_ = s.cursor_row;
            cursor_col_ = s.cursor_col;
            move(cursor_row_ < 25 ? cursor_row_ : 24, cursor_col_ < 80 ? cursor_col_ : 79);
            refresh();
        }
    }

    // No descriptor before the first present() or while suspended, so that keys typed for a child
    // program are left to it.
    int key_fd() const override { return fullscreen_ ? fileno(in_) : -1; }

    void read_keys(Keyboard& kb) override {
        if (!fullscreen_) return;
        // Room is asked for before a key is taken from curses. What does not fit stays waiting in
        // the terminal for a later call.
        while (kb.has_room()) {
            wint_t wc;
            int r = get_wch(&wc);
            if (r == ERR) return;
            if (r == KEY_CODE_YES) {
                decode_code(int(wc), kb);
                continue;
            }
            // Terminals send Alt with a letter as Esc and then the letter. Esc followed by x
            // becomes Alt-X; Esc followed by 5 becomes two keys, Esc and 5; Esc with nothing
            // waiting behind it is the Esc key alone. The letter test comes first because the
            // answer of key_for_alt is dereferenced as it stands.
            if (wc == 27) {
                wint_t next;
                int r2 = get_wch(&next);
                if (r2 == OK && ascii_alpha(int(next))) {
                    kb.push(*key_for_alt(char(next)));
                    continue;
                }
                kb.push(key_for_char(27));
                if (r2 == OK) decode_char(next, kb);
                else if (r2 == KEY_CODE_YES) decode_code(int(next), kb);
                continue;
            }
            decode_char(wc, kb);
        }
    }

    void shutdown() override {
        if (!fullscreen_) return;
        // Cleared before write_pending(), or write_stdout would put the text straight back into
        // pending_. It also makes a second shutdown do nothing.
        fullscreen_ = false;
        curs_set(1);
        endwin();
        if (screen_) delscreen(screen_);
        screen_ = nullptr;
        write_pending();
    }

    void emergency_restore() override {
        if (!fullscreen_) return;
        // endwin may not be called in a signal handler, so the saved modes are set directly, and
        // the sequence below resets the colours, shows the cursor and leaves the alternate screen.
        if (have_termios_) tcsetattr(fileno(in_), TCSANOW, &saved_termios_);
        static const char reset[] = "\033[0m\033[?25h\033[?1049l\r\n";
        ssize_t ignored = ::write(fileno(out_), reset, sizeof reset - 1);
        (void)ignored;
    }

    void suspend() override {
        if (!fullscreen_ || !screen_) return;
        // Curses' own modes are saved before endwin gives them up; reset_prog_mode in resume()
        // brings them back.
        def_prog_mode();
        endwin();
        suspended_ = true;
        fullscreen_ = false;  // plain lines until resume
        write_pending();
    }

    void resume() override {
        if (!suspended_) return;
        suspended_ = false;
        fullscreen_ = true;
        reset_prog_mode();
        // Both copies are dealt with: clearok makes curses repaint what it holds at this refresh,
        // and the filled drawn_ makes the next present() send each cell anew.
        std::memset(drawn_, 0xFF, sizeof drawn_);
        clearok(stdscr, TRUE);
        refresh();
    }

    void redraw() override {
        if (!fullscreen_ || !screen_) return;
        std::memset(drawn_, 0xFF, sizeof drawn_);
        // No real row is -1, so the next present() reaches refresh even if no cell has changed.
        cursor_row_ = -1;
        clearok(stdscr, TRUE);
    }

    int child_stderr_fd() override { return fileno(out_); }
    int child_terminal_fd() const override { return in_ == stdin ? -1 : fileno(in_); }

   private:
    // What was written while the screen was ours, now that it is not.
    void write_pending() {
        // Emptied before writing, so the same text cannot go out twice.
        std::string text;
        text.swap(pending_);
        if (!text.empty()) write_stdout(text.data(), text.size());
    }

    void start() {
        // Without TERM a terminal of today is assumed, and the sysop told.
        const char* term = std::getenv("TERM");
        // With a null type newterm takes the terminal's name from TERM.
        const char* type = nullptr;
        if (!term || !*term) {
            type = kDefaultTerm;
            std::fprintf(stderr, "TERM is not set: the local screen is drawn for %s\n", kDefaultTerm);
        }
        winsize ws{};
        // A width of 0 means that the size is unknown, and no warning is given. Both messages go
        // out before newterm, while the terminal still shows plain lines.
        if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col && (ws.ws_col < 80 || ws.ws_row < 25))
            std::fprintf(stderr, "This terminal is %dx%d: the local screen needs 80x25 (the door goes on)\n", ws.ws_col,
                         ws.ws_row);
        screen_ = newterm(type, out_, in_);
        if (!screen_) {
            // Were this left false, each present() would try to open the terminal again. suspend()
            // and redraw() test screen_ as well because of this state.
            fullscreen_ = true;  // no usable terminal: draw nothing, stay quiet
            return;
        }
        set_term(screen_);
        fullscreen_ = true;
        // Raw mode hands over Ctrl-C, Ctrl-S and the like as keys instead of letting the terminal
        // act on them.
        raw();
        noecho();
        // Keeps Enter a carriage return on input instead of a newline.
        nonl();
        keypad(stdscr, TRUE);
        // get_wch then answers ERR when no key waits, which is what ends the loop in read_keys().
        nodelay(stdscr, TRUE);
        // Milliseconds to wait after Esc for the rest of a function key's sequence, so a lone Esc
        // is not held up for long.
        set_escdelay(25);
        if (has_colors()) {
            start_color();
            // Pair 0 belongs to curses, so sixteen foregrounds on eight backgrounds take pairs 1
            // to 128, and 129 must exist.
            sixteen_ = COLORS >= 16 && COLOR_PAIRS >= 129;
            int fgs = sixteen_ ? 16 : 8;
            // The pair number is 1 + fg * 8 + bg, and draw_cell() has to use the same sum.
            // Foreground 12 is entry 4, red, plus 8 for its bright form.
            for (int fg = 0; fg < fgs; ++fg)
                for (int bg = 0; bg < 8; ++bg)
                    init_pair(short(1 + fg * 8 + bg), short(fg < 8 ? kCursesColor[fg] : kCursesColor[fg - 8] + 8),
                              kCursesColor[bg]);
        }
        clear();
    }

    void draw_cell(int row, int col, uint8_t ch, uint8_t attr) {
        // Bit 7 is blink, which leaves three bits for the background.
        int fg = attr & 0x0F, bg = (attr >> 4) & 7;
        attr_t a = A_NORMAL;
        // With eight colours bold stands for the bright half. Attribute 1Fh is foreground 15 on
        // background 1: pair 122 with sixteen colours, or bold and foreground 7, pair 58, with
        // eight.
        if (!sixteen_ && fg >= 8) {
            a |= A_BOLD;
            fg -= 8;
        }
        if (attr & 0x80) a |= A_BLINK;
        short pair = has_colors() ? short(1 + fg * 8 + bg) : 0;
        // Without colours, reverse is used when the background number is the greater: 70h is
        // reversed, 07h and 17h are not.
        if (!has_colors() && (attr & 0x70) > (attr & 0x07) * 16) a |= A_REVERSE;
        if (!utf8_) {
            mvaddch(row, col, line_drawing(ch) | a | COLOR_PAIR(pair));
            return;
        }
        wchar_t text[2] = {wchar_t(cp437_to_unicode(ch)), 0};
        cchar_t cell;
        setcchar(&cell, text, a, pair, nullptr);
        mvadd_wch(row, col, &cell);
    }

    // Delete and newline are caught first, as Backspace and Enter; the test for values below 80h
    // would otherwise pass them on as they are.
    void decode_char(wint_t wc, Keyboard& kb) {
        // clang-format off
        if (wc == 127) { kb.push(key_for_char(8)); return; }
        if (wc == '\n') { kb.push(key_for_char(13)); return; }
        if (wc < 0x80) { kb.push(key_for_char(uint8_t(wc))); return; }
        // clang-format on
        int b = unicode_to_cp437(char32_t(wc));
        if (b > 0) kb.push(key_for_char(uint8_t(b)));
    }

    void decode_code(int code, Keyboard& kb) {
        if (code == KEY_RESIZE) {
            // Drawn again at once, whatever the door is doing.
            std::memset(drawn_, 0xFF, sizeof drawn_);
            // The curses window is emptied and drawn_ no longer matches, so present() fills it
            // afresh from last_.
            clear();
            if (last_.cells) present(last_);
            return;
        }
        if (code >= KEY_F(1) && code <= KEY_F(10)) {
            // Works because the scan codes of F1 to F10 follow one another: F3 is kF1 + 2. F11 and
            // F12 do not continue the run and stand in kCursesKeys.
            kb.push(bios_key(uint8_t(scan::kF1 + code - KEY_F(1)), 0));
            return;
        }
        for (const CursesKey& k : kCursesKeys)
            if (k.code == code) {
                kb.push(bios_key(k.scan, k.ch));
                return;
            }
    }

    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
    SCREEN* screen_ = nullptr;
    bool fullscreen_ = false;
    bool suspended_ = false;
    bool utf8_ = false;
    bool sixteen_ = false;
    bool cursor_visible_ = true;
    int cursor_row_ = -1, cursor_col_ = -1;
    bool have_termios_ = false;
    termios saved_termios_{};
    // The cells as last handed to curses, 25 x 80 x 2 bytes, laid out like ScreenState::cells.
    uint8_t drawn_[4000];
    std::string pending_;
    ScreenState last_{};  // what was presented last, for a resize
};

}  // namespace

std::unique_ptr<Console> make_terminal_console(bool on_tty) { return std::make_unique<TerminalConsole>(on_tty); }

}  // namespace pc
