// The runner's typist: turns a text into the host key presses and releases
// that type it on the emulated keyboard, as a user at a UK keyboard would
// (capitals and shifted symbols with Shift held around the key).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TypedKey {
    uint64_t frame;  // the video frame at whose start the event happens
    bool down;       // press (true) or release
    uint16_t key;    // host virtual-key code
    int shift;       // shift state: 1 while Shift is held
};

// One character per two frames from firstFrame on: Shift (if needed) and the
// key go down at the start of one frame, the key and then Shift come up at the
// start of the next. A newline is Enter, a tab is Tab. Returns false, with a
// message naming the character, when a character has no key.
bool TypingEvents(const std::string& text, uint64_t firstFrame, std::vector<TypedKey>* events,
                  std::string* error);
