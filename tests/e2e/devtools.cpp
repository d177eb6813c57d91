#include "devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

bool executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// An unset PATH falls back to the two usual directories. An empty entry is skipped, not taken as
// the current directory: "/a::/b" tries only /a and /b.
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && executable(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

// Gathers six bits per digit and emits a byte whenever eight are there. For "TWFu", T (19) and W
// (22) give 19 * 64 + 22 = 1238 with 12 bits held; shifted right by 4 that is 77, 'M', and 4 bits
// stay for the next byte. Bits already emitted may run off the top of the unsigned value without
// harm.
std::string base64_decoded(const std::string& in) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : in) {
        size_t v = kDigits.find(c);
        if (v == std::string::npos) continue;  // '=' and line ends
        bits = (bits << 6) | unsigned(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::string Browser::find() {
    if (const char* setting = std::getenv("QUIBRA_CHROMIUM")) {
        // A wrong setting throws instead of falling back to PATH, so the tests can't quietly run
        // with another browser.
        if (!executable(setting))
            throw std::runtime_error(std::string("QUIBRA_CHROMIUM: '") + setting + "' is not a program");
        return setting;
    }
    for (const char* name : {"chromium", "chromium-headless-shell"})
        if (std::string found = on_path(name); !found.empty()) return found;
    return "";
}

Browser::Browser(const std::string& program, const std::string& profile_dir, const std::string& log) {
    int down[2], up[2];  // commands to the browser on its descriptor 3, answers from its 4
    if (pipe(down) != 0 || pipe(up) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile_dir,
                                     "--remote-debugging-pipe",
                                     "--window-size=960,640",
                                     "about:blank"};
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");  // the sandbox refuses root
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setpgid(0, 0);  // the browser and its helpers end together
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The pipe ends may themselves be numbered 3 or 4, so both are copied to 10 or above
        // before either is put in place; otherwise the first dup2 could overwrite the other's
        // source.
        int in3 = fcntl(down[0], F_DUPFD, 10), out4 = fcntl(up[1], F_DUPFD, 10);
        dup2(in3, 3);
        dup2(out4, 4);
        // This drops the copies and the parent's pipe ends too. If the browser kept the write end
        // of its own command pipe, it would not see the end of input when the parent closes to_.
        for (int fd = 5; fd < 1024; ++fd) close(fd);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Set here as well as in the child: whichever process runs first, the group exists before the
    // destructor signals it.
    setpgid(pid_, pid_);
    // With the child's ends closed here, a read returns 0 once the browser and its helpers are
    // gone, instead of waiting for a writer that is this process itself.
    close(down[0]);
    close(up[1]);
    to_ = down[1];
    from_ = up[0];
}

Browser::~Browser() {
    try {
        call("Browser.close", json::object(), "", 5000);
    } catch (const std::exception&) {
        // it is ended below
    }
    close(to_);
    close(from_);
    // Its helpers go with it, while its own process id is still held.
    auto end = Clock::now() + std::chrono::seconds(5);
    siginfo_t info{};
    // WNOWAIT leaves the ended process unreaped, so its number can't be given to another process
    // before the group is killed. With WNOHANG, si_pid stays 0 as long as it is still running.
    while (waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0 && Clock::now() < end)
        usleep(20000);
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

json Browser::call(const std::string& method, const json& params, const std::string& session, int timeout_ms) {
    int id = next_id_++;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string bytes = message.dump();
    // The pipe protocol marks the end of a message with a NUL, which JSON text itself doesn't
    // contain raw.
    bytes += '\0';
    for (size_t off = 0; off < bytes.size();) {
        ssize_t n = write(to_, bytes.data() + off, bytes.size() - off);
        if (n <= 0) throw std::runtime_error("the browser is gone (" + method + ")");
        off += size_t(n);
    }
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Each message ends with a NUL; events (no id) and other answers are passed over.
        for (size_t nul; (nul = pending_.find('\0')) != std::string::npos;) {
            json answer = json::parse(pending_.substr(0, nul));
            // Taken out before it is looked at, so a message passed over isn't parsed again. A
            // late answer to a command that timed out is dropped this way, as its id is an older
            // one.
            pending_.erase(0, nul + 1);
            if (!answer.contains("id") || answer["id"] != id) continue;
            if (answer.contains("error")) throw std::runtime_error(method + ": " + answer["error"].dump());
            return answer["result"];
        }
        // Worked out afresh each round against one fixed end, so a stream of events can't stretch
        // the timeout.
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{from_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) throw std::runtime_error("no answer to " + method);
        char buf[65536];
        ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the browser is gone (" + method + ")");
        pending_.append(buf, size_t(n));
    }
}

Browser::Tab Browser::open_tab(const std::string& url) {
    Tab tab;
    tab.target = call("Target.createTarget", {{"url", url}})["targetId"];
    // With flatten, the tab's messages share the browser's pipe and are told apart by sessionId,
    // which is why call() can serve both.
    tab.session = call("Target.attachToTarget", {{"targetId", tab.target}, {"flatten", true}})["sessionId"];
    return tab;
}

Browser::Tab Browser::open_tab(const std::string& url, int width, int height, bool phone) {
    Tab tab = open_tab("about:blank");
    resize(tab, width, height, phone);
    call("Page.navigate", {{"url", url}}, tab.session);
    return tab;
}

void Browser::resize(const Tab& tab, int width, int height, bool phone) {
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", phone ? 3 : 1}, {"mobile", phone}}, tab.session);
    call("Emulation.setTouchEmulationEnabled", {{"enabled", phone}, {"maxTouchPoints", phone ? 5 : 1}}, tab.session);
}

void Browser::allow_downloads(const std::string& dir) {
    call("Browser.setDownloadBehavior", {{"behavior", "allow"}, {"downloadPath", dir}});
}

void Browser::close_tab(const Tab& tab) { call("Target.closeTarget", {{"targetId", tab.target}}); }

json Browser::evaluate(const Tab& tab, const std::string& expression) {
    json r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, tab.session);
    if (r.contains("exceptionDetails")) throw std::runtime_error(expression + ": " + r["exceptionDetails"].dump());
    // A script value of undefined comes without a "value" member and is returned as JSON null.
    return r["result"].value("value", json());
}

void Browser::type(const Tab& tab, const std::string& text) {
    // One byte is one key, so the text has to be ASCII.
    for (char c : text) {
        json down = {{"type", "keyDown"}};
        if (c == '\r')
            down.update({{"key", "Enter"}, {"code", "Enter"}, {"windowsVirtualKeyCode", 13}, {"text", "\r"}});
        else down.update({{"key", std::string(1, c)}, {"text", std::string(1, c)}});
        call("Input.dispatchKeyEvent", down, tab.session);
        json up = {{"type", "keyUp"}, {"key", down["key"]}};
        call("Input.dispatchKeyEvent", up, tab.session);
    }
}

json Browser::middle(const Tab& tab, const std::string& selector) {
    return evaluate(tab, "(() => { const r = document.querySelector(" + json(selector).dump() +
                             ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
}

void Browser::tap(const Tab& tab, const std::string& selector) {
    json at = middle(tab, selector);
    call("Input.dispatchTouchEvent", {{"type", "touchStart"}, {"touchPoints", {{{"x", at[0]}, {"y", at[1]}}}}},
         tab.session);
    call("Input.dispatchTouchEvent", {{"type", "touchEnd"}, {"touchPoints", json::array()}}, tab.session);
}

void Browser::click(const Tab& tab, const std::string& selector) {
    json at = middle(tab, selector);
    for (const char* type : {"mousePressed", "mouseReleased"})
        call("Input.dispatchMouseEvent",
             {{"type", type}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"clickCount", 1}}, tab.session);
}

void Browser::screenshot(const Tab& tab, const std::string& path) {
    json shot = call("Page.captureScreenshot", {{"format", "png"}}, tab.session);
    std::ofstream(path, std::ios::binary) << base64_decoded(shot["data"].get<std::string>());
}
