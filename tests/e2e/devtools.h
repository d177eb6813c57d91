// Headless Chromium driven through its DevTools pipe: tabs opened and
// closed, a phone's screen and touch emulated, script evaluated in a page,
// keys typed as a keyboard types them, taps, downloads let into a folder,
// screenshots taken.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

class Browser {
   public:
    // The browser the tests use: QUIBRA_CHROMIUM when set (it must name a
    // program, or the test fails naming it), else chromium or
    // chromium-headless-shell on PATH; "" when there is none.
    static std::string find();

    // Started headless, offline, in a new empty profile under profile_dir;
    // its own output goes to log.
    Browser(const std::string& program, const std::string& profile_dir, const std::string& log);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // A DevTools command (to the browser, or to a tab's session) and its
    // result; throws on an error or when no answer comes in time.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
                        const std::string& session = "", int timeout_ms = 15000);

    struct Tab {
        std::string target, session;
    };
    Tab open_tab(const std::string& url);
    // A tab on about:blank whose screen is width x height CSS pixels (a
    // phone's, with touch and its pixel ratio of 3, when phone), then url.
    Tab open_tab(const std::string& url, int width, int height, bool phone);
    // The tab's screen made width x height, as a window resized or a phone turned.
    void resize(const Tab& tab, int width, int height, bool phone);
    // What the pages save goes into dir, every file of them.
    void allow_downloads(const std::string& dir);
    void close_tab(const Tab& tab);
    // The value of a script expression in the tab's page.
    nlohmann::json evaluate(const Tab& tab, const std::string& expression);
    // Types text (Enter as \r) through the keyboard, key by key.
    void type(const Tab& tab, const std::string& text);
    // A click of the left mouse button in the middle of the element the
    // CSS selector finds first.
    void click(const Tab& tab, const std::string& selector);
    // A finger's tap in the middle of the element the selector finds first.
    void tap(const Tab& tab, const std::string& selector);
    // A PNG of what the tab shows, written to path.
    void screenshot(const Tab& tab, const std::string& path);

   private:
    nlohmann::json middle(const Tab& tab, const std::string& selector);
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int next_id_ = 1;
    std::string pending_;
};
