// The attach point: a Unix socket at which a sysop's quibra-attach (or any
// terminal program, socat for one) watches a node that has no local screen
// and types at its keyboard. One sysop at a time; the door never waits for
// one (what a slow one has not read is dropped, and the whole screen sent
// again when it reads).
//
// The wire: from the door, the node's 25 x 80 screen as ANSI sequences and
// UTF-8 text (the whole screen on attach, then what changes; its first
// byte is ESC), or to a client refused one line of text and the close; to
// the door, the bytes a terminal sends for its keys.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "clock.h"
#include "console.h"
#include "keyboard.h"
#include "machine.h"

namespace pc {

class AttachPoint {
   public:
    // Listens at path (mode 0600). A stale socket there is replaced; a live
    // one, or anything else, is a SettingError naming PC_ATTACH.
    AttachPoint(const std::string& path, Keyboard& keyboard, const Clock& clock);
    ~AttachPoint();  // the socket goes with the door
    AttachPoint(const AttachPoint&) = delete;
    AttachPoint& operator=(const AttachPoint&) = delete;

    std::vector<Watch*> watches();
    // The screen as it is now: what changed goes to the attached sysop.
    void present(const ScreenState& s);
    // While a program runs on the caller's line: its last line of status
    // (what it writes on standard error) in place of the status line.
    void program_status(const std::string& text);
    // The key taken out of those waiting for the keyboard; false if none.
    bool take_key(BiosKey key);

   private:
    class ListenWatch;
    class ClientWatch;
    void accept_one();
    void take_keys();
    void decode(bool give_up_waiting);
    bool feed_keyboard();
    int due_in_ms() const;
    void send_out();
    void drop_client();
    void note(const std::string& text);

    std::string path_;
    Keyboard& keyboard_;
    const Clock& clock_;  // the machine's: a test's virtual time too
    int listener_ = -1;
    int client_ = -1;
    std::string out_;
    // The sysop's bytes not yet a key (an ESC and the start of a sequence),
    // since when; keys waiting for room in the keyboard buffer.
    std::string partial_;
    int64_t partial_at_ = 0;
    std::deque<BiosKey> keys_;
    uint8_t sent_[4000];
    bool full_ = true;  // the next frame is the whole screen
    ScreenState last_{};
    std::unique_ptr<ListenWatch> listen_watch_;
    std::unique_ptr<ClientWatch> client_watch_;
};

}  // namespace pc
