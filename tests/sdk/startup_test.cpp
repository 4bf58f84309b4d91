// The start-up of a C program built with the kit, checked from inside: the
// program (programs/startup.c) tests its own data, heap, arithmetic,
// formatting, calls, a C interrupt handler and getchar, and prints one line
// per check through the debug port.
#include <gtest/gtest.h>

#include <string>

#include "sdk/sdk_run.h"

namespace {

using StartUp = KitProgram;

TEST_F(StartUp, EveryClassicStartUpFaultIsAbsent) {
    const BoardRun run = Run(KUVO_SDK_TEST_DIR "/startup", {"--debug-ports", "--frames", "200", "--type-at",
                                                            "20", "--type", "Hello, KUVO 42!\n"});
    EXPECT_EQ(run.out,
              "ok initialised globals\n"
              "ok initialised structure\n"
              "ok uninitialised globals are zero\n"
              "ok static locals keep their values\n"
              "ok malloc gives separate blocks\n"
              "ok free makes room for a block of the same size\n"
              "ok a large block\n"
              "ok an impossible block is refused\n"
              "ok 32-bit multiply, divide, modulo\n"
              "ok 32-bit shifts and unsigned divide\n"
              "ok sprintf conversions\n"
              "ok recursion\n"
              "ok function pointers\n"
              "ok structure copies\n"
              "ok a C interrupt handler counts timer interrupts\n"
              "ok getchar reads the typed text\n");
    EXPECT_EQ(run.status, 0) << run.err;  // main's return value: the number of failures
}

}  // namespace
