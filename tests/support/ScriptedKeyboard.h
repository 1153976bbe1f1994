#pragma once

#include "platform/Console.h"

namespace tambrelo::test {

// A keyboard on which a key is pressed after a given number of key tests
// (never when the number is negative); the press stays waiting until read.
class ScriptedKeyboard final : public Keyboard {
public:
    explicit ScriptedKeyboard(int pressAfterTests = -1) : pressAfter_(pressAfterTests) {}
    bool keyWaiting() override {
        ++tests;
        return pressAfter_ >= 0 && tests > pressAfter_ && keysRead == 0;
    }
    void readKey() override { ++keysRead; }
    int tests = 0;
    int keysRead = 0;

private:
    int pressAfter_;
};

// A keyboard on which no key is ever pressed.
class NoKeys final : public Keyboard {
public:
    bool keyWaiting() override { return false; }
    void readKey() override {}
};

}  // namespace tambrelo::test
