#include "screen_view.h"

namespace {

void utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) out += char(cp);
    // clang-format off
    else if (cp < 0x800) { out += char(0xC0 | (cp >> 6)); out += char(0x80 | (cp & 0x3F)); }
    else { out += char(0xE0 | (cp >> 12)); out += char(0x80 | ((cp >> 6) & 0x3F)); out += char(0x80 | (cp & 0x3F)); }
    // clang-format on
}

}  // namespace

ScreenView::ScreenView(bool utf8, bool homes_on_clear, std::function<void(const std::string&)> answer)
    : vt_(vterm_new(25, 80)), homes_on_clear_(homes_on_clear), answer_(std::move(answer)) {
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    if (answer_)
        vterm_output_set_callback(
            vt_,
            [](const char* s, size_t len, void* user) {
                static_cast<ScreenView*>(user)->answer_({s, len});
            },
            this);
    vs_ = vterm_obtain_screen(vt_);
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = &ScreenView::on_prop;
    vterm_screen_set_callbacks(vs_, &callbacks, this);
    vterm_screen_enable_altscreen(vs_, 1);
    vterm_screen_reset(vs_, 1);
}

ScreenView::~ScreenView() { vterm_free(vt_); }

int ScreenView::on_prop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<ScreenView*>(user)->cursor_visible_ = val->boolean;
    return 1;
}

void ScreenView::feed(const char* bytes, size_t n) {
    if (!homes_on_clear_) {
        vterm_input_write(vt_, bytes, n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            vterm_input_write(vt_, bytes + i, 1);
            char b = bytes[i];
            clear_match_ = (clear_match_ < 4 && b == "\x1b[2J"[clear_match_]) ? clear_match_ + 1 : (b == 27 ? 1 : 0);
            if (clear_match_ == 4) {
                vterm_input_write(vt_, "\x1b[H", 3);
                clear_match_ = 0;
            }
        }
    }
    vterm_screen_flush_damage(vs_);
}

std::string ScreenView::row(int r) const {
    std::string out;
    for (int c = 1; c <= 80; ++c) {
        uint32_t ch = cell(r, c).chars[0];
        utf8(out, ch ? ch : ' ');
    }
    return out;
}

std::string ScreenView::screen() const {
    std::string s;
    for (int r = 1; r <= 25; ++r) s += row(r) + "\n";
    return s;
}

VTermScreenCell ScreenView::cell(int r, int c) const {
    VTermScreenCell cl{};
    vterm_screen_get_cell(vs_, VTermPos{r - 1, c - 1}, &cl);
    return cl;
}

VTermPos ScreenView::cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
}
