// A telnet line's input: data without IAC (and without CR, which a line
// folds with its LF or NUL) arrives unchanged; anything else never breaks it.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fuzz.h"
#include "line_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz::fresh();
        ready = true;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    std::string got;
    {
        pc::StreamLine line(sv[0], sv[0], true);
        size_t off = 0;
        while (off < size) {
            ssize_t n = write(sv[1], data + off, std::min<size_t>(size - off, 4096));
            if (n <= 0) break;
            off += size_t(n);
            for (int i = 0; i < 4; ++i) {
                for (pc::Watch* w : line.watches())
                    if (w->events()) w->ready(w->events());
                while (line.has_input()) got += char(line.take_input());
            }
        }
    }
    close(sv[1]);
    const uint8_t* end = data + size;
    if (std::find(data, end, 0xFF) == end && std::find(data, end, '\r') == end)
        fuzz::check(got == std::string(reinterpret_cast<const char*>(data), size),
                    "telnet data without IAC arrives unchanged");
    return 0;
}
