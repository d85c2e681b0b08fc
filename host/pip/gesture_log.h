// The short in-memory ring of time-stamped lines that every part of picture-in-picture writes
// (presses, drags, throws, pinches, activations); the host's engine information shows it.
#pragma once

#include <string>

namespace velto_pip {

// Adds "HH:mm:ss.SSS <message>" (printf formatting); at most 60 lines stay. Any thread.
void NoteGesture(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The kept lines joined with line feeds; empty when none.
std::string GestureLog();

namespace testing {
void ResetGestureLog();
}  // namespace testing

}  // namespace velto_pip
