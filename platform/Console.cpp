#include "platform/Console.h"

#include <poll.h>
#include <unistd.h>

#include "platform/Signals.h"

namespace tambrelo {
namespace {

bool inputReady(int fd) {
    pollfd request{fd, POLLIN, 0};
    return poll(&request, 1, 0) > 0 && (request.revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace

ConsoleKeyboard::ConsoleKeyboard() {
    isTerminal_ = isatty(STDIN_FILENO) == 1;
    if (!isTerminal_ || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    // ISIG stays on so Ctrl-C is still a signal. VMIN/VTIME 0 make a read
    // return at once with whatever is there.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    // TCSAFLUSH drops what was typed before the run got here: type-ahead
    // meant for the shell (or a key pressed by mistake) must not stop a run
    // that has not begun. Keys pressed from now on count.
    restore_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
}

ConsoleKeyboard::~ConsoleKeyboard() {
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

bool ConsoleKeyboard::keyWaiting() { return isTerminal_ && inputReady(STDIN_FILENO); }

void ConsoleKeyboard::readKey() {
    if (!isTerminal_) return;
    // An arrow key sends several bytes; all that are waiting make one press.
    char bytes[64];
    while (inputReady(STDIN_FILENO)) {
        if (read(STDIN_FILENO, bytes, sizeof bytes) <= 0) break;
    }
}

StopReason pollStop(Keyboard& keyboard) {
    if (pendingStopSignal() != 0) return StopReason::Signal;
    if (keyboard.keyWaiting()) {
        keyboard.readKey();
        return keyboard.keyStops();
    }
    return StopReason::None;
}

}  // namespace tambrelo
