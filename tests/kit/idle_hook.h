// A test's hand in the machine's idle points: a function called at each one
// (to act at a moment of virtual time), and the count of key-status looks
// that found no key, both for as long as the hook lives.
#pragma once

#include <functional>
#include <utility>

#include "machine.h"

class IdleHook : public pc::IdleObserver {
   public:
    explicit IdleHook(std::function<void()> at_idle = {}) : at_idle_(std::move(at_idle)) {
        pc::machine().add_idle_observer(this);
    }
    ~IdleHook() override { pc::machine().remove_idle_observer(this); }
    IdleHook(const IdleHook&) = delete;
    IdleHook& operator=(const IdleHook&) = delete;

    void idle() override {
        if (at_idle_) at_idle_();
    }
    void polled(pc::Poll what) override {
        if (what == pc::Poll::Keyboard) ++empty_key_polls_;
    }
    // Key status asked with no key there since the hook began.
    unsigned empty_key_polls() const { return empty_key_polls_; }

   private:
    std::function<void()> at_idle_;
    unsigned empty_key_polls_ = 0;
};
