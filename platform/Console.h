#pragma once

#include <termios.h>

namespace tambrelo {

// Why a pass stops before its next part.
enum class StopReason { None, Key, Signal };

// The console keyboard as the passes see it: a non-blocking test and the
// read of the key that it reported.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    // True when a key press is waiting; never blocks.
    virtual bool keyWaiting() = 0;
    // Consumes the waiting key press, every byte of it.
    virtual void readKey() = 0;
    // How a pass takes a key: a single run keeps going with what it has
    // (Key); a batch's keyboard ends each run as a signal would (Signal),
    // so that no run in flight puts a partial file in place.
    virtual StopReason keyStops() const { return StopReason::Key; }
};

// The keyboard of a terminal on standard input. While an instance lives,
// echo and line buffering are off; the destructor puts the settings back.
// What was typed before it was made is discarded, so only a key pressed
// during the run stops it.
// When standard input is not a terminal no key is ever waiting and standard
// input is never read, so a pipe or /dev/null cannot stop a run.
class ConsoleKeyboard final : public Keyboard {
public:
    ConsoleKeyboard();
    ~ConsoleKeyboard() override;
    ConsoleKeyboard(const ConsoleKeyboard&) = delete;
    ConsoleKeyboard& operator=(const ConsoleKeyboard&) = delete;

    bool keyWaiting() override;
    void readKey() override;

private:
    bool isTerminal_ = false;
    bool restore_ = false;
    termios saved_{};
};

// The test each pass makes once per part: a stop signal first, then a key,
// which is consumed.
StopReason pollStop(Keyboard& keyboard);

}  // namespace tambrelo
