// Saved states of the devices. Each device is saved at a moment where it is
// part-way through something, loaded into a fresh one, and then both are
// driven alike: they must behave alike, and unlike a fresh device that was
// not loaded (so that the moment really needs its state carried). Values a
// damaged state could carry are refused; the SD card checks its identity and
// carries the blocks written since its image was loaded; the mixer's
// recording goes on exactly across a save and a load.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/audio.h"
#include "devices/file_fixture.h"
#include "devices/keyboard.h"
#include "devices/maths_assist.h"
#include "devices/mouse.h"
#include "devices/pic.h"
#include "devices/sd_card.h"
#include "devices/sound_mixer.h"
#include "devices/timer.h"
#include "state/state_io.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Log = std::vector<int64_t>;

// Every device built in this file gets this link, so the state tests below check only behaviour
// and saved bytes, never messages.
const DiagLink kNoDiag;  // no channel: messages are dropped
// The PS/2 moments are timed in these half-periods, with odd extra cycles added so that a save
// falls between two edges rather than on one.
constexpr int32_t kHalf = TKUVOPS2Device::kHalfPeriod;

// Works for any type with a const SaveState taking a StateWriter, which is what lets AudioRig and
// the mixer be saved the same way as a device.
template <class Device>
Bytes Save(const Device& device) {
    StateWriter w;
    device.SaveState(w);
    return w.Take();
}

// The reader is opened with the type's own tag and version, so the bytes are read as that section
// alone; after LoadState the reader is asked to confirm the end, so a load that leaves bytes
// unread does not pass.
template <class Device>
void Load(Device& device, const Bytes& payload) {
    StateReader r(Device::kStateTag, Device::kStateVersion, payload);
    device.LoadState(r);
    r.ExpectEnd();
}

// When a call matches both, this non-template overload wins over the template above for the SD
// card. It passes on whether a state saved against a different image is applied anyway, which
// stays false unless a test asks.
void Load(TKUVOSDCard& card, const Bytes& payload, bool acceptChangedImage = false) {
    StateReader r(TKUVOSDCard::kStateTag, TKUVOSDCard::kStateVersion, payload);
    card.LoadState(r, acceptChangedImage);
    r.ExpectEnd();
}

// A moment to save at, and what is done from there on, with what it shows.
template <class Device>
struct Moment {
    // Shown through SCOPED_TRACE, so a failure names the moment.
    const char* name;
    // Brings only the original to the moment; the twin gets there by loading alone.
    std::function<void(Device&)> before;
    // Run three times, on the original, the twin and a fresh device, so it must depend on nothing
    // but the device it is given.
    std::function<Log(Device&)> after;
};

// The original is saved at the moment and loaded into a fresh twin; saved
// again, the twin gives the same bytes, and driven on alike both give the
// same log, which a fresh device that was not loaded does not give.
template <class Device>
void ExpectContinuesAlike(const std::function<std::unique_ptr<Device>()>& make,
                          const std::vector<Moment<Device>>& moments) {
    // Each moment starts from new devices, so one moment's state never reaches the next.
    for (const Moment<Device>& moment : moments) {
        SCOPED_TRACE(moment.name);
        auto original = make();
        moment.before(*original);
        const Bytes saved = Save(*original);
        auto twin = make();
        Load(*twin, saved);
        // Saving the twin again must give the very same bytes, so a load that dropped or altered a
        // field shows here even if the later behaviour happened to match.
        EXPECT_EQ(Save(*twin), saved);
        // Built by the same factory as the other two but never taken to the moment, so any
        // difference from the original's log comes from the carried state and not from
        // construction.
        auto fresh = make();
        const Log expected = moment.after(*original);
        EXPECT_EQ(moment.after(*twin), expected);
        // Guards against a moment that proves nothing: if an unloaded device already behaves
        // alike, the state at that moment was never exercised.
        EXPECT_NE(moment.after(*fresh), expected) << "nothing at this moment needed carrying";
    }
}

// A damaged copy of a state: value, little-endian in size bytes, at offset.
Bytes Patched(Bytes payload, std::size_t offset, uint64_t value, std::size_t size) {
    // Written low byte first: value 0x1234 with size 2 at offset 5 sets byte 5 to 0x34 and byte 6
    // to 0x12, and 0xFFFFFFFF in four bytes reads back as -1 in a signed field. The payload is
    // taken by value, so each damage starts from the undamaged state; at throws std::out_of_range
    // for an offset past the end.
    for (std::size_t i = 0; i < size; ++i) payload.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    return payload;
}

// One planted fault: a name for the trace, and where and how wide the value goes in the saved
// bytes.
struct Damage {
    const char* name;
    std::size_t offset;
    uint64_t value;
    std::size_t size;
};

// Every damaged copy, and the state cut short by one byte, is refused as a
// damaged state (not as another card).
template <class Device>
void ExpectRefused(Device& device, const Bytes& payload, const std::vector<Damage>& damages) {
    // Passes only when the load throws a StateError whose text names this device's section as
    // damaged; a normal return or any other kind of refusal is a failure.
    auto refused = [&device](const Bytes& bad) {
        try {
            // The same device object takes every damaged copy in turn; only the refusal is
            // checked, not what the device holds afterwards.
            Load(device, bad);
        } catch (const StateCardChanged& e) {
            // A StateCardChanged means the damage was read as a different card image rather than
            // as broken bytes, which counts as a failure here.
            ADD_FAILURE() << "taken for another card: " << e.what();
        } catch (const StateError& e) {
            // The tag text is padded with trailing spaces; they are removed on the next line so
            // the expected phrase holds the bare section name.
            std::string name = Device::kStateTag.Text();
            while (name.back() == ' ') name.pop_back();
            EXPECT_NE(std::string(e.what()).find("state's " + name + " section is damaged"),
                      std::string::npos)
                << e.what();
            return;
        }
        // Only reached when Load returned without throwing.
        ADD_FAILURE() << "loaded";
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        refused(Patched(payload, d.offset, d.value, d.size));
    }
    SCOPED_TRACE("cut short");
    // Dropping the last byte leaves the final field unreadable, so every device must also refuse a
    // state that ends early.
    refused(Bytes(payload.begin(), payload.end() - 1));
}

// ---- The PS/2 link: keyboard and mouse ---------------------------------------

template <class Device>
Bytes Drain(Device& device) {
    // Reads until HasByte turns false, so the result is everything queued, in the order the device
    // gives it, and the queue is left empty.
    Bytes bytes;
    while (device.HasByte()) bytes.push_back(device.ReadByte());
    return bytes;
}

// Each byte widens into one log entry, so byte logs and line logs can share one Log.
void Append(Log& log, const Bytes& bytes) { log.insert(log.end(), bytes.begin(), bytes.end()); }

// The device's lines and ring, step by step over a stretch of clocks.
template <class Device>
Log RunLink(Device& device, int32_t cycles, int32_t step) {
    // Each entry packs one sample taken after a step: bit 0 the device clock line, bit 1 the data
    // line, bit 2 the receiving flag, bits 3 up the queued count. Clock high, data low, not
    // receiving, two queued gives 1 + 0 + 0 + 16 = 17. The loop takes whole steps, so the last may
    // overrun cycles.
    Log log;
    for (int32_t t = 0; t < cycles; t += step) {
        device.Clock(step);
        log.push_back(int64_t{device.DeviceClock()} | int64_t{device.DeviceData()} << 1 |
                      int64_t{device.Receiving()} << 2 | int64_t{device.QueuedCount()} << 3);
    }
    return log;
}

// The request to send: clock held low, data pulled low, clock released.
template <class Device>
void RequestToSend(Device& device) {
    // Each call sets both host lines at once, so the three calls are three successive line states:
    // data is pulled only while the clock is already held, and stays pulled as the clock is
    // released.
    device.SetHostLines(true, false);
    device.SetHostLines(true, true);
    device.SetHostLines(false, true);
}

// A bare keyboard: unlike the mouse it gets no enabling or reset before use.
std::unique_ptr<TKUVOKeyboard> MakeKeyboard() { return std::make_unique<TKUVOKeyboard>(kNoDiag); }

TEST(DeviceState, KeyboardContinuesAlike) {
    ExpectContinuesAlike<TKUVOKeyboard>(
        MakeKeyboard, {
                          {"reset command half clocked in",
                           [](TKUVOKeyboard& k) {
                               RequestToSend(k);
                               // Nine half-periods and 300 cycles after the request leave the
                               // transfer part-way, between two edges.
                               k.Clock(9 * kHalf + 300);
                           },
                           [](TKUVOKeyboard& k) {
                               // An odd step of 97 cycles samples the lines at shifting points
                               // within each half-period, so a carried clock count off by a few
                               // cycles would change some entries.
                               Log log = RunLink(k, 20 * kHalf, 97);
                               Append(log, Drain(k));
                               return log;
                           }},
                          {"answer half read with a key behind it",
                           [](TKUVOKeyboard& k) {
                               RequestToSend(k);
                               // Twenty-four half-periods and one cycle run past the keyboard's
                               // answer; one read then leaves the rest of it queued behind the key
                               // that follows.
                               k.Clock(24 * kHalf + 1);
                               k.ReadByte();
                               k.HostKeyDown(0x25, 0);  // Left: 0xE0 0x6B
                           },
                           [](TKUVOKeyboard& k) {
                               // Three half-periods in 500-cycle steps, then everything still
                               // queued.
                               Log log = RunLink(k, 3 * kHalf, 500);
                               Append(log, Drain(k));
                               return log;
                           }},
                          {"clock held low by the host", [](TKUVOKeyboard& k) { k.SetHostLines(true, true); },
                           [](TKUVOKeyboard& k) {
                               k.SetHostLines(false,
                                              true);  // a request to send only after the clock was held
                               Log log = RunLink(k, 26 * kHalf, 211);
                               Append(log, Drain(k));
                               return log;
                           }},
                          {"ring wrapped round its end",
                           [](TKUVOKeyboard& k) {
                               // Twenty bytes in and out move both indexes to 20; fifteen more run
                               // the write index past the end of the 32-byte ring (bytes 20 to 51
                               // in the layout below), wrapping it to 3.
                               for (int i = 0; i < 20; ++i) k.QueueByte(static_cast<uint8_t>(i));
                               Drain(k);
                               for (int i = 0; i < 15; ++i) k.QueueByte(static_cast<uint8_t>(0x80 + i));
                               // One read moves the read index to 21, so the saved indexes differ
                               // and stand on opposite sides of the wrap.
                               k.ReadByte();
                           },
                           [](TKUVOKeyboard& k) {
                               Log log;
                               Append(log, Drain(k));
                               // Forty bytes are more than the ring holds, so how the overflow is
                               // handled depends on the carried indexes.
                               for (int i = 0; i < 40; ++i)
                                   k.QueueByte(static_cast<uint8_t>(i));  // fills up to 31
                               Append(log, Drain(k));
                               return log;
                           }},
                      });
}

std::unique_ptr<TKUVOMouse> MakeMouse() {
    auto mouse = std::make_unique<TKUVOMouse>(kNoDiag);
    // Enabled before the reset; moments that begin with a command drain the reset's answer first.
    mouse->SetEnabled(true);
    mouse->Reset();
    return mouse;
}

// The bits of a byte as the host sends them: first bit first (it ends up in
// bit 7), then the odd parity bit at index 8.
bool BitOf(uint8_t byte, int i) {
    // The first bit sent ends up in bit 7: for 0xF2, binary 11110010, indexes 0 to 3 give 1 and
    // index 4 gives 0.
    if (i < 8) return ((byte >> (7 - i)) & 1) != 0;
    // Index 8 is odd parity, true when the data holds an even number of ones; 0xF2 has five ones,
    // so its parity bit is false.
    int ones = 0;
    for (int b = 0; b < 8; ++b) ones += (byte >> b) & 1;
    return (ones & 1) == 0;
}

// Clocks the mouse in small steps until its clock line reads level, or gives
// up (a device that is not receiving never clocks); logs the steps taken.
void ClockUntil(TKUVOMouse& m, bool level, Log* log) {
    // At most 200 steps of 50 cycles, 10000 in all; the step count is logged, so timing
    // differences show even where levels agree, and 200 marks a device that never clocked.
    int steps = 0;
    while (m.DeviceClock() != level && steps < 200) {
        m.Clock(50);
        ++steps;
    }
    log->push_back(steps);
}

// Sends bits [first, last) of a byte (index 8 is the parity bit); with last
// 9 the byte is finished: data released until the mouse has taken it.
void SendBits(TKUVOMouse& m, uint8_t byte, int first, int last, Log* log) {
    // The request is made only for a byte's first bit, so a byte split between a moment's two
    // halves carries on without a second request.
    if (first == 0) RequestToSend(m);
    for (int i = first; i < last; ++i) {
        ClockUntil(m, false, log);
        // The bit goes on the data line while the device clock is low, ready for the rising edge:
        // a 1 releases data and a 0 pulls it low.
        m.SetHostLines(false, !BitOf(byte, i));
        ClockUntil(m, true, log);
    }
    // A partial byte stops here, with the host still driving its last bit.
    if (last < 9) return;
    // Releasing both lines after the parity bit lets the mouse take the stop bit and finish
    // receiving.
    m.SetHostLines(false, false);
    int steps = 0;
    while (m.Receiving() && steps++ < 200) m.Clock(50);
    log->push_back(steps);
}

// Each byte gets a whole transfer and then its answer is drained; an empty list returns an empty
// log and leaves the mouse untouched.
Log Send(TKUVOMouse& m, const Bytes& bytes) {
    Log log;
    for (uint8_t b : bytes) {
        SendBits(m, b, 0, 9, &log);
        Append(log, Drain(m));
    }
    return log;
}

TEST(DeviceState, MouseContinuesAlike) {
    // Board cycles in one hundredth of a second.
    constexpr int32_t kPeriod100 = TKUVOMouse::kBoardClockHz / 100;
    ExpectContinuesAlike<TKUVOMouse>(
        MakeMouse, {
                       {"get device ID half received",
                        [](TKUVOMouse& m) {
                            // The reset's answer is drained first, so the saved queue is empty and
                            // only the half-received byte is in flight.
                            Drain(m);
                            Log ignored;
                            // Bits 0 to 3 of 0xF2, all ones, are sent: the save falls after the
                            // fourth bit.
                            SendBits(m, 0xF2, 0, 4, &ignored);
                        },
                        [](TKUVOMouse& m) {
                            Log log;
                            // Bits 4 to 8, four data bits and parity, then the stop; the mouse
                            // reads 0xF2 only if the first four were carried.
                            SendBits(m, 0xF2, 4, 9, &log);
                            Append(log, Drain(m));
                            return log;
                        }},
                       {"streaming with part of a count gathered",
                        [](TKUVOMouse& m) {
                            Send(m, {0xE8, 0x00, 0xF4});  // resolution 0: four pixels a count; reporting on
                            m.HostMotion(3, 0, 0);
                            for (int i = 0; i < 3; ++i)
                                m.Clock(kPeriod100 / 2 + 7);  // taken at a sample time: no packet yet
                        },
                        [kPeriod100](TKUVOMouse& m) {
                            // New motion lands on top of the partial count left gathered at the
                            // save.
                            m.HostMotion(1, -9, 1);
                            // Three periods in 4999-cycle steps, so samples fall at irregular
                            // points against the period.
                            Log log = RunLink(m, 3 * kPeriod100, 4999);
                            Append(log, Drain(m));
                            return log;
                        }},
                       {"rate, resolution, scaling and remote mode set",
                        [](TKUVOMouse& m) {
                            // Each command and its parameter in turn, every answer drained inside
                            // Send.
                            Send(m, {0xF3, 40, 0xE8, 0x03, 0xE7, 0xF0});
                        },
                        [](TKUVOMouse& m) {
                            // In PS/2 terms 0xE9 asks for status, whose answer reflects the
                            // settings made before the save.
                            Log log = Send(m, {0xE9});
                            m.HostMotion(3, 2, 4);
                            Append(log, Drain(m));
                            // 0xEB, read data in PS/2 terms, asks for the motion just added.
                            const Log more = Send(m, {0xEB});
                            log.insert(log.end(), more.begin(), more.end());
                            return log;
                        }},
                       {"a byte refused while awaiting the rate",
                        [](TKUVOMouse& m) {
                            // 0x07 arrives where a rate is awaited; what follows depends on the
                            // carried awaiting and last-invalid fields.
                            Send(m, {0xF3, 0x07});
                        },
                        [](TKUVOMouse& m) {
                            // 0x07 again, then a full rate command with 80 and a status request:
                            // the answers show how each byte is treated from the carried state.
                            return Send(m, {0x07, 0xF3, 80, 0xE9});
                        }},
                       {"answer half read",
                        [](TKUVOMouse& m) {
                            // An empty Send does nothing; the Drain that follows empties the
                            // reset's answer.
                            Send(m, {});
                            Drain(m);
                            Log ignored;
                            SendBits(m, 0xF2, 0, 9, &ignored);
                            // One byte of the 0xF2 answer is read, leaving the rest queued and the
                            // last answer kept for a resend.
                            m.ReadByte();
                        },
                        [](TKUVOMouse& m) {
                            Log log;
                            Append(log, Drain(m));
                            const Log more = Send(m, {0xFE});  // resend repeats the last answer's data
                            log.insert(log.end(), more.begin(), more.end());
                            return log;
                        }},
                   });
}

// The link's fields come first: lines (0-4), transfer state (5), clock count
// (9), bit count (13), shift (14), parity (15), one bits (16), activity (17),
// read and write index (18, 19), the ring (20-51).
const std::vector<Damage> kLinkDamage = {
    {"a line flag that is not 0 or 1", 0, 2, 1},
    {"transfer state", 5, 2, 4},
    {"negative clock count", 9, 0xFFFFFFFF, 4},
    {"clock count beyond a half-period while receiving", 9, 5000, 4},
    {"bit count past the stop bit", 13, 12, 1},
    {"nine one bits", 16, 9, 1},
    {"read index past the ring", 18, 32, 1},
    {"write index past the ring", 19, 200, 1},
};

TEST(DeviceState, KeyboardRefusesDamage) {
    auto keyboard = MakeKeyboard();
    RequestToSend(*keyboard);
    // Five half-periods after the request leave the keyboard receiving, the condition under which
    // the clock-count damage applies.
    keyboard->Clock(5 * kHalf);
    const Bytes saved = Save(*keyboard);
    // Twenty bytes of fields plus the 32-byte ring; the offsets in kLinkDamage hold only at this
    // size.
    ASSERT_EQ(saved.size(), 52u);
    ExpectRefused(*MakeKeyboard(), saved, kLinkDamage);
}

TEST(DeviceState, MouseRefusesDamage) {
    auto mouse = MakeMouse();
    RequestToSend(*mouse);
    mouse->Clock(5 * kHalf);
    const Bytes saved = Save(*mouse);
    // The same 52 link bytes, followed by 42 of the mouse's own.
    ASSERT_EQ(saved.size(), 94u);
    std::vector<Damage> damage = kLinkDamage;
    // After the link: enabled (52), sample rate (53), resolution (57), four
    // mode flags and streaming (61-65), awaiting (66), last invalid (67),
    // sample clock (68), last answer (72) and its length (75), movement (76,
    // 84), buttons (92, 93).
    damage.insert(damage.end(), {
                                    {"sample rate 0", 53, 0, 4},
                                    {"sample rate 50", 53, 50, 4},
                                    {"sample rate 1000", 53, 1000, 4},
                                    {"resolution 4", 57, 4, 4},
                                    {"awaiting something unknown", 66, 3, 1},
                                    {"sample clock at the period", 68, TKUVOMouse::kBoardClockHz / 100, 4},
                                    {"negative sample clock", 68, 0xFFFFFFFF, 4},
                                    {"empty last answer", 75, 0, 1},
                                    {"last answer longer than kept", 75, 4, 1},
                                    {"movement beyond the host limit", 76, uint64_t{1} << 40, 8},
                                    {"negative movement beyond the limit", 84,
                                     static_cast<uint64_t>(-(int64_t{1} << 40)), 8},
                                    {"a fourth button", 92, 8, 1},
                                });
    // The link damages apply unchanged, since the mouse section begins with the same layout.
    ExpectRefused(*MakeMouse(), saved, damage);
}

// ---- Timer and maths unit ----------------------------------------------------

std::unique_ptr<TKUVOTimer> MakeTimer() { return std::make_unique<TKUVOTimer>(kNoDiag); }

// Counter in bits 0 to 7, the flag in bit 8, pending cycles from bit 9 and cycles to the next
// event from bit 20. The flag is cleared after steps 49, 99 and so on, so the log shows it set
// again and not only held.
Log RunTimer(TKUVOTimer& t, int steps, int32_t step) {
    Log log;
    for (int i = 0; i < steps; ++i) {
        t.Clock(step);
        log.push_back(t.Counter() | int64_t{t.IsIRQSet()} << 8 | int64_t{t.PendingCycles()} << 9 |
                      int64_t{t.CyclesToNextEvent()} << 20);
        if (i % 50 == 49) t.ClearIRQ();
    }
    return log;
}

TEST(DeviceState, TimerContinuesAlike) {
    ExpectContinuesAlike<TKUVOTimer>(MakeTimer, {
                                                    {"about to overflow",
                                                     [](TKUVOTimer& t) {
                                                         // Seed 0xF0, fifteen whole 256-cycle steps and 200
                                                         // cycles into the next: the 200 are the carried part
                                                         // of a step.
                                                         t.SetSeed(0xF0);
                                                         t.Clock(15 * 256 + 200);
                                                     },
                                                     [](TKUVOTimer& t) { return RunTimer(t, 300, 13); }},
                                                    {"flag set and not acknowledged",
                                                     [](TKUVOTimer& t) {
                                                         // Seed 0xFE, three steps and five cycles; the run
                                                         // clears the flag only after its step 49.
                                                         t.SetSeed(0xFE);
                                                         t.Clock(3 * 256 + 5);
                                                     },
                                                     [](TKUVOTimer& t) { return RunTimer(t, 120, 101); }},
                                                });
}

TEST(DeviceState, TimerRefusesDamage) {
    auto timer = MakeTimer();
    timer->SetSeed(0x80);
    // 100 cycles leave part of a step pending, the field the second damage fills with a whole 256.
    timer->Clock(100);
    const Bytes saved = Save(*timer);
    // Flag (0), seed (1), counter (2), cycles towards the next step (3).
    ExpectRefused(*MakeTimer(), saved, {{"flag", 0, 3, 1}, {"a whole step of cycles", 3, 256, 4}});
}

std::unique_ptr<TKUVOMathsAssist> MakeMaths() { return std::make_unique<TKUVOMathsAssist>(kNoDiag); }

// A peek, then the two reads, then the result for table entry 6 with the same multiplier, its high
// byte shifted above the low.
Log ReadMaths(TKUVOMathsAssist& m) {
    Log log{m.PeekResult(), m.ReadResultLow(), m.ReadResultHigh()};
    m.SetTableIndex(6);
    log.push_back(m.ReadResultLow() | m.ReadResultHigh() << 8);
    return log;
}

TEST(DeviceState, MathsUnitContinuesAlike) {
    auto fill = [](TKUVOMathsAssist& m) {
        // Entries are two bytes, low first: entry 5 sits at bytes 10 and 11, so 0x00 then 0x20
        // stores 0x2000.
        m.SetTableByte(2 * 5, 0x00);
        m.SetTableByte(2 * 5 + 1, 0x20);  // entry 5: 0.5
        m.SetTableByte(2 * 6, 0x00);
        m.SetTableByte(2 * 6 + 1, 0xC0);  // entry 6: -1.0
        m.SetTableIndex(5);
        // The multiplier 0x1234 is set low byte first.
        m.SetMultiplierLow(0x34);
        m.SetMultiplierHigh(0x12);
    };
    ExpectContinuesAlike<TKUVOMathsAssist>(MakeMaths, {
                                                          {"result pending", fill, ReadMaths},
                                                          {"result read, then an input changed",
                                                           [fill](TKUVOMathsAssist& m) {
                                                               // The low byte is read, then entry 5's high byte
                                                               // drops to 0x10; what later reads give depends on
                                                               // how the change was recorded in the carried state.
                                                               fill(m);
                                                               m.ReadResultLow();
                                                               m.SetTableByte(2 * 5 + 1, 0x10);
                                                           },
                                                           ReadMaths},
                                                      });
    // A fresh unit's state is enough here, since byte 0 is the only field damaged.
    ExpectRefused(*MakeMaths(), Save(*MakeMaths()), {{"stale flag", 0, 2, 1}});
}

// ---- PIC and EEPROM ----------------------------------------------------------

class PicState : public ScratchFolder {
protected:
    std::unique_ptr<TKUVOPIC> MakePic() {
        auto pic = std::make_unique<TKUVOPIC>(kNoDiag);
        return pic;
    }
    // The bits [first, last) of a byte, first bit first, on rising clock edges.
    static void SendBits(TKUVOPIC& pic, uint8_t byte, int first = 0, int last = 8) {
        for (int i = first; i < last; ++i) {
            const bool bit = ((byte >> (7 - i)) & 1) != 0;
            pic.SetLines(false, bit);
            pic.SetLines(true, bit);
        }
    }
    static void SendBytes(TKUVOPIC& pic, const Bytes& bytes) {
        for (uint8_t b : bytes) SendBits(pic, b);
    }
    // Rising edges of a burst, each byte read back.
    static Log Burst(TKUVOPIC& pic, int edges) {
        Log log;
        // Raised first so the first low-to-high in the loop is a true edge whatever the clock was
        // before.
        pic.SetLines(true, false);  // no edge where the clock was high already
        for (int i = 0; i < edges; ++i) {
            pic.SetLines(false, false);
            pic.SetLines(true, false);
            // Data ready in bit 0, state in bits 1 to 3, remaining count from bit 4; the damage
            // test below refuses state 8.
            log.push_back(pic.IsDataReady() | pic.GetState() << 1 | int64_t{pic.BurstRemaining()} << 4);
            // Every edge's byte is read, whether or not data was ready.
            log.push_back(pic.ReadData());
        }
        return log;
    }
};

// Burst address 0x1000, length 6, then the burst.
const Bytes kSetAddress = {0x88, 0xD4, 0x00, 0x10, 0x00};
const Bytes kSetLengthAndGo = {0x88, 0xE2, 0x06, 0x00, 0x00, 0x88, 0xC9};

TEST_F(PicState, ContinuesAlike) {
    // Filled by LoadEEPROM on failure, for the assertion message.
    std::string error;
    // 64 ramp bytes from 0x40 in the scratch folder.
    const auto file = Write("eeprom.bin", Ramp(64, 0x40));
    auto make = [&]() {
        auto pic = MakePic();
        return pic;
    };
    // Only the original loads the EEPROM file: the twin must get the contents from the state,
    // which carries the whole EEPROM, and the fresh device lacks them.
    auto loaded = [&](TKUVOPIC& pic) { ASSERT_TRUE(pic.LoadEEPROM(file, 0x1000, &error)) << error; };
    ExpectContinuesAlike<TKUVOPIC>(make, {
                                             {"half a command byte",
                                              [&](TKUVOPIC& pic) {
                                                  loaded(pic);
                                                  // A whole 0x88 and the first five bits of 0xD4, so
                                                  // the save falls mid-byte.
                                                  SendBytes(pic, {0x88});
                                                  SendBits(pic, 0xD4, 0, 5);
                                              },
                                              [](TKUVOPIC& pic) {
                                                  // The last three bits of 0xD4, then its parameters,
                                                  // the length and the start.
                                                  SendBits(pic, 0xD4, 5, 8);
                                                  SendBytes(pic, {0x00, 0x10, 0x00});
                                                  SendBytes(pic, kSetLengthAndGo);
                                                  // Eight edges for a burst of six, so the log also
                                                  // shows what comes after the burst ends.
                                                  return Burst(pic, 8);
                                              }},
                                             {"between parameter bytes",
                                              [&](TKUVOPIC& pic) {
                                                  loaded(pic);
                                                  // The first parameter is 0x02 here, not the 0x00 of
                                                  // kSetAddress, so the carried byte changes where the
                                                  // burst reads.
                                                  SendBytes(pic, {0x88, 0xD4, 0x02});
                                              },
                                              [](TKUVOPIC& pic) {
                                                  SendBytes(pic, {0x10, 0x00});
                                                  SendBytes(pic, kSetLengthAndGo);
                                                  return Burst(pic, 8);
                                              }},
                                             {"in the middle of a databurst",
                                              [&](TKUVOPIC& pic) {
                                                  loaded(pic);
                                                  SendBytes(pic, kSetAddress);
                                                  SendBytes(pic, kSetLengthAndGo);
                                                  // Two of the six bytes taken.
                                                  Burst(pic, 2);
                                              },
                                              [](TKUVOPIC& pic) {
                                                  Log log = Burst(pic, 4);  // to the burst's end
                                                  SendBytes(pic,
                                                            kSetAddress);  // a new burst from the same place
                                                  // A new start without a new length, so the burst
                                                  // length comes from what was carried.
                                                  SendBytes(pic, {0x88, 0xC9});
                                                  const Log again = Burst(pic, 3);
                                                  log.insert(log.end(), again.begin(), again.end());
                                                  return log;
                                              }},
                                         });
}

TEST_F(PicState, RefusesDamage) {
    auto pic = MakePic();
    // A whole 0x88 leaves the PIC past its first command byte.
    SendBytes(*pic, {0x88});
    const Bytes saved = Save(*pic);
    // 37 bytes of fields followed by the whole EEPROM.
    ASSERT_EQ(saved.size(), 37u + TKUVOPIC::kEepromSize);
    // Previous clock (0), bit count (1), shift (5), state (6), ...
    ExpectRefused(*MakePic(), saved,
                  {{"bit count 8", 1, 8, 4},
                   {"state past the databurst", 6, 8, 4},
                   {"negative state", 6, 0xFFFFFFFF, 4}});
}

// ---- SD card -----------------------------------------------------------------

Bytes Frame(uint8_t command, uint32_t argument = 0) {
    // The SD SPI command frame: 0x40 or'd with the command index, the argument most significant
    // byte first, and 0xFF in the CRC position. Frame(17, 1024) gives 51 00 00 04 00 FF.
    return {static_cast<uint8_t>(0x40 | command), static_cast<uint8_t>(argument >> 24),
            static_cast<uint8_t>(argument >> 16), static_cast<uint8_t>(argument >> 8),
            static_cast<uint8_t>(argument),       0xFF};
}

void Send(TKUVOSDCard& card, const Bytes& bytes) {
    for (uint8_t b : bytes) card.SPIWrite(b);
}

Log Take(TKUVOSDCard& card, int count) {
    Log log;
    // Each SPIRead is one byte clocked out of the card, an answer byte or filler alike.
    for (int i = 0; i < count; ++i) log.push_back(card.SPIRead());
    return log;
}

void Append(Log& log, const Log& more) { log.insert(log.end(), more.begin(), more.end()); }

// Writes a whole block of data at a byte address and takes the answers.
void WriteBlock(TKUVOSDCard& card, uint32_t address, const Bytes& data) {
    // CMD24, two reads for its answer, the 0xFE start token, the data, then two reads for the data
    // answer; no CRC bytes follow the data.
    Send(card, Frame(24, address));
    Take(card, 2);
    card.SPIWrite(0xFE);
    Send(card, data);
    Take(card, 2);
}

// The image and the flags as the board sees them.
Log Outcome(TKUVOSDCard& card) {
    // The has-image, uncommitted and state values, the image size, then every image byte, so any
    // image difference shows.
    Log log{card.HasImage(), card.HasUncommittedWrites(), card.State(),
            static_cast<int64_t>(card.Image().size())};
    log.insert(log.end(), card.Image().begin(), card.Image().end());
    return log;
}

class SdState : public ScratchFolder {
protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // Four blocks of ramp bytes from 0x10, written to the scratch file the cards load.
        contents_ = Ramp(4 * TKUVOSDCard::kBlockSize, 0x10);
        image_ = Write("card.img", contents_);
    }
    std::unique_ptr<TKUVOSDCard> MakeCard(const std::filesystem::path& file) {
        auto card = std::make_unique<TKUVOSDCard>(kNoDiag);
        std::string error;
        // Checked with EXPECT, so a failed load still returns a card and the test goes on to
        // report the rest.
        EXPECT_TRUE(card->LoadImage(file, &error)) << error;
        return card;
    }
    std::unique_ptr<TKUVOSDCard> MakeCard() { return MakeCard(image_); }

    Bytes contents_;
    std::filesystem::path image_;
};

TEST_F(SdState, ContinuesAlike) {
    const Bytes data = Ramp(TKUVOSDCard::kBlockSize, 0xA0);
    ExpectContinuesAlike<TKUVOSDCard>([this] { return MakeCard(); },
                                      {
                                          {"command frame half sent",
                                           [](TKUVOSDCard& c) {
                                               // 0x51 is 0x40 or 17: CMD17 with the first two
                                               // argument bytes, leaving the frame three bytes
                                               // short.
                                               Send(c, Bytes{0x51, 0x00, 0x00});
                                           },
                                           [](TKUVOSDCard& c) {
                                               Send(c, Bytes{0x02, 0x00, 0xFF});  // CMD17 at 512
                                               Log log = Take(c, 520);
                                               Append(log, Outcome(c));
                                               return log;
                                           }},
                                          {"block read half taken",
                                           [](TKUVOSDCard& c) {
                                               Send(c, Frame(17, 1024));
                                               // 100 reads take the answer and part of the block;
                                               // the 440 after the load finish it.
                                               Take(c, 100);
                                           },
                                           [](TKUVOSDCard& c) {
                                               Log log = Take(c, 440);
                                               Send(c, Frame(9));
                                               Append(log, Take(c, 24));
                                               return log;
                                           }},
                                          {"block write half received, off the block boundary",
                                           [&data](TKUVOSDCard& c) {
                                               // CMD24 at 519, seven bytes past a block boundary,
                                               // with 200 of the 512 data bytes sent before the
                                               // save.
                                               Send(c, Frame(24, 512 + 7));
                                               Take(c, 2);
                                               c.SPIWrite(0xFE);
                                               Send(c, Bytes(data.begin(), data.begin() + 200));
                                           },
                                           [&data](TKUVOSDCard& c) {
                                               Send(c, Bytes(data.begin() + 200, data.end()));
                                               Log log = Take(c, 2);
                                               // The write covers 519 to 1030, so the block read at
                                               // 1024 starts with the data's last seven bytes,
                                               // indexes 505 to 511.
                                               Send(c, Frame(17, 1024));
                                               Append(log, Take(c, 520));
                                               Append(log, Outcome(c));
                                               return log;
                                           }},
                                          {"image grown past its end, an app command pending",
                                           [&data](TKUVOSDCard& c) {
                                               // The image holds 2048 bytes, so a write at 3072
                                               // grows it to 3584.
                                               WriteBlock(c, 2048 + 1024, data);
                                               // CMD55 and its answer leave the next command to be
                                               // taken as an application command.
                                               Send(c, Frame(55));
                                               Take(c, 2);
                                           },
                                           [](TKUVOSDCard& c) {
                                               // CMD41 after the load, taken as an application
                                               // command only if the pending flag was carried.
                                               Send(c, Frame(41));
                                               Log log = Take(c, 3);
                                               Append(log, Outcome(c));
                                               return log;
                                           }},
                                      });
}

TEST_F(SdState, LoadingPutsBackBlocksWrittenAfterTheSave) {
    auto card = MakeCard();
    // A state with no writes since the image was loaded.
    const Bytes atLoad = Save(*card);
    WriteBlock(*card, 512, Bytes(512, 0x11));
    const Bytes first = Save(*card);
    const Bytes firstImage = card->Image();
    // Written after the save: the same block again, one across two blocks,
    // and one that grows the image.
    WriteBlock(*card, 512, Bytes(512, 0x22));
    // 1124 to 1635 crosses from block 2 into block 3.
    WriteBlock(*card, 1024 + 100, Bytes(512, 0x33));
    // Past the 2048-byte image, growing it to 8704 as asserted next.
    WriteBlock(*card, 8192, Bytes(512, 0x44));
    ASSERT_EQ(card->Image().size(), 8192u + 512);
    const Bytes grown = Save(*card);
    const Bytes grownImage = card->Image();

    // Loading an earlier state undoes the later writes, the growth included, and keeps the state's
    // own write uncommitted.
    Load(*card, first);
    EXPECT_EQ(card->Image(), firstImage);
    EXPECT_TRUE(card->HasUncommittedWrites());
    // Back at the state with no writes, the image is the file's contents again.
    Load(*card, atLoad);
    EXPECT_EQ(card->Image(), contents_);
    EXPECT_FALSE(card->HasUncommittedWrites()) << "no write of the state's is left to commit";
    // Forward again from an older image: the blocks the state carries are put back whatever the
    // card holds now.
    Load(*card, grown);
    EXPECT_EQ(card->Image(), grownImage);
    Load(*card, first);
    EXPECT_EQ(card->Image(), firstImage);
    EXPECT_TRUE(card->HasUncommittedWrites());
}

TEST_F(SdState, ChangedCardIsRefusedUnlessAccepted) {
    Bytes otherContent = contents_;
    // One bit flipped: same size, different bytes.
    otherContent[1500] ^= 0x01;
    const auto sameSize = Write("same-size.img", otherContent);
    const auto larger = Write("larger.img", Ramp(8 * TKUVOSDCard::kBlockSize, 0x77));
    const Bytes written(512, 0x5A);

    struct Case {
        const char* name;
        bool savedWithCard;
        std::optional<std::filesystem::path> cardNow;
        const char* message;
    };
    const char* kChanged = "The SD card image has changed since this state was saved.";
    const Case cases[] = {
        {"one byte of the image differs", true, sameSize, kChanged},
        {"the image is larger", true, larger, kChanged},
        {"no card now", true, std::nullopt,
         "This state was saved with an SD card image in the slot, and there is none now."},
        {"a card now, none when saved", false, image_,
         "This state was saved without an SD card image, and there is one now."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved either with an image and one write, or with no image at all.
        auto original = c.savedWithCard ? MakeCard() : std::make_unique<TKUVOSDCard>(kNoDiag);
        if (c.savedWithCard) WriteBlock(*original, 512, written);
        const Bytes saved = Save(*original);

        auto now = c.cardNow ? MakeCard(*c.cardNow) : std::make_unique<TKUVOSDCard>(kNoDiag);
        WriteBlock(*now, 0, Bytes(512, 0xEE));  // its own write, undone by an accepted load
        Send(*now, Frame(17, 0));               // and an answer waiting
        // Taken before the load attempt, to show that a refused load leaves both the state and the
        // image as they were.
        const Bytes before = Save(*now);
        const Log outcomeBefore = Outcome(*now);
        try {
            Load(*now, saved);
            ADD_FAILURE() << "loaded";
        } catch (const StateCardChanged& e) {
            // Matched exactly, so each case must produce its own kind of message.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(Save(*now), before) << "a refused load changed the card";
        EXPECT_EQ(Outcome(*now), outcomeBefore);

        // Accepting the change applies the state over whatever card is present.
        Load(*now, saved, true);
        EXPECT_EQ(Take(*now, 3), (Log{0, 0, 0})) << "the answers are the state's";
        // With no card now, the accepted state leaves no image and nothing to commit.
        if (!c.cardNow) {
            EXPECT_FALSE(now->HasImage());
            EXPECT_FALSE(now->HasUncommittedWrites());
            continue;
        }
        // The card now as loaded from its file, with the state's writes.
        Bytes expected = otherContent;
        // The expected image is the present card's file; these ifs pick which file that was.
        if (*c.cardNow == larger) expected = Ramp(8 * TKUVOSDCard::kBlockSize, 0x77);
        if (*c.cardNow == image_) expected = contents_;
        // The state's write at 512 lands on the present card, while the card's own write at 0 is
        // gone.
        if (c.savedWithCard) std::copy(written.begin(), written.end(), expected.begin() + 512);
        EXPECT_EQ(now->Image(), expected);
        // Uncommitted only when the state carried a write.
        EXPECT_EQ(now->HasUncommittedWrites(), c.savedWithCard);
    }
}

TEST_F(SdState, IdentityFollowsTheImageWrittenBack) {
    auto card = MakeCard();
    WriteBlock(*card, 1024, Bytes(512, 0x66));
    // The write at 1024 is uncommitted in this state.
    const Bytes beforeCommit = Save(*card);
    std::string error;
    // Writes the image back to the file MakeCard loads, so new cards start from it.
    ASSERT_TRUE(card->CommitImage(image_, &error)) << error;
    // A write after the commit, so afterCommit holds something uncommitted.
    WriteBlock(*card, 0, Bytes(512, 0x67));
    const Bytes afterCommit = Save(*card);

    // A card loaded from the file as written back is the card of the state
    // saved after the commit, not of the one saved before.
    auto reloaded = MakeCard();
    // A card made from the rewritten file takes the state saved after the commit, its write at 0
    // still uncommitted.
    Load(*reloaded, afterCommit);
    EXPECT_EQ(reloaded->Image(), card->Image());
    EXPECT_TRUE(reloaded->HasUncommittedWrites());
    // The state from before the commit identifies the file as it was, so the rewritten card is
    // taken for another.
    EXPECT_THROW(Load(*reloaded, beforeCommit), StateCardChanged);
    // The card that wrote it back takes the later state too.
    Load(*card, afterCommit);
    EXPECT_EQ(card->Image(), reloaded->Image());
}

TEST_F(SdState, RefusesDamage) {
    auto card = MakeCard();
    // 519 to 1030 spans blocks 1 and 2, so the state carries two blocks.
    WriteBlock(*card, 512 + 7, Bytes(512, 0x21));  // blocks 1 and 2
    Send(*card, Frame(24, 0));
    // The CMD24 answer is never read, and the token starts a block's reception.
    card->SPIWrite(0xFE);  // a block being received
    const Bytes saved = Save(*card);
    // Control bits (0-3), state (4), command (8), argument (9), position
    // (13), dropped (21), app command (22), byte count (23), queue indexes
    // (25, 27), queue (29-1052), image flag (1053), loaded size (1054), hash
    // (1062), image size (1066), block count (1074), then each block: index
    // and its data with their length.
    constexpr std::size_t kBlocks = 1078;
    // Each block is its index and its length, four bytes each, then 512 data bytes: 1078 + 8 + 512
    // is where the second block's index begins.
    constexpr std::size_t kSecondBlock = kBlocks + 8 + 512;
    ExpectRefused(*MakeCard(), saved,
                  {
                      {"state 8", 4, 8, 4},
                      {"write position far beyond any card", 13, uint64_t{1} << 40, 8},
                      {"a whole block counted while receiving it", 23, 512, 2},
                      {"read index past the queue", 25, 1024, 2},
                      {"write index past the queue", 27, 0xFFFF, 2},
                      {"image flag", 1053, 2, 1},
                      {"loaded size past the largest card", 1054, TKUVOSDCard::kMaxImageSize + 1, 8},
                      {"image smaller than loaded", 1066, 100, 8},
                      {"more blocks than there are bytes", 1074, 0xFFFFFFFF, 4},
                      {"block beyond the image", kBlocks, 100, 4},
                      {"blocks out of order", kSecondBlock, 0, 4},
                      {"block cut short", kBlocks + 4, 511, 4},
                  });
}

// ---- Audio and the mixer -----------------------------------------------------

// A sound output that keeps what was written and plays where it is told.
class FakeOutput : public SoundOutput {
public:
    struct Write {
        int channel;
        uint32_t first, count;
        bool operator==(const Write&) const = default;
    };
    uint32_t PlayCursor(int channel) const override { return cursor[channel]; }
    void WriteFrames(int channel, uint32_t first, const int16_t* frames, uint32_t count) override {
        writes.push_back({channel, first, count});
        // Only left halves are kept, one per frame, in the order written; unlike the audio test's
        // output, nothing is placed by position.
        for (uint32_t i = 0; i < count; ++i) samples.push_back(frames[2 * i]);
    }
    std::array<uint32_t, kChannels> cursor{};
    std::vector<Write> writes;
    std::vector<int16_t> samples;
};

std::vector<uint8_t> MakeRam() {
    std::vector<uint8_t> ram(0x80000);
    // Byte i is i times 7 plus its 256-byte page number, truncated: i = 0x101 gives 0x707 + 1 =
    // 0x708, kept as 0x08. Neighbouring bytes and pages differ, so a sample read from the wrong
    // address shows.
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    return ram;
}
// Built once and read by every rig and recording.
const std::vector<uint8_t> kRam = MakeRam();

// The audio system with its output; the output's cursors stand in for the
// mixer's part of a state, loaded after the audio system's.
struct AudioRig {
    // Borrowed from the audio system so Load reads the rig's bytes as the audio section, with the
    // cursors at its end.
    static constexpr StateTag kStateTag = TKUVOAudioSystem::kStateTag;
    static constexpr uint16_t kStateVersion = TKUVOAudioSystem::kStateVersion;

    AudioRig() : audio(kNoDiag) {
        audio.SetRam(kRam.data());
        audio.SetOutput(&output);
    }
    // The audio state first and the four cursors after, in the order LoadState reads them.
    void SaveState(StateWriter& w) const {
        audio.SaveState(w);
        for (uint32_t c : output.cursor) w.U32(c);
    }
    void LoadState(StateReader& r) {
        audio.LoadState(r);
        for (uint32_t& c : output.cursor) c = r.U32();
    }
    void Set(int channel, int reg, uint16_t value) {
        audio.WriteChannelRegister(static_cast<uint8_t>(0x10 + 4 * channel + reg), value);
    }
    // The output plays count frames (without a fill: a fill follows).
    void Advance(uint32_t count) {
        for (auto& c : output.cursor)
            c = (c + count * SoundOutput::kBytesPerFrame) % SoundOutput::kBufferBytes;
    }
    // Frames played and filled, then what was written and the status.
    Log Play(uint32_t count) {
        audio.Elapse(1000);  // as the board tells the time before the output moves on
        Advance(count);
        audio.Update();
        // Status first, then channel, first frame and count for each write, then every left half
        // written; the output's records are cleared so the next Play logs only its own.
        Log log{audio.ReadStatus()};
        for (const auto& w : output.writes) log.insert(log.end(), {w.channel, w.first, w.count});
        log.insert(log.end(), output.samples.begin(), output.samples.end());
        output.writes.clear();
        output.samples.clear();
        return log;
    }

    TKUVOAudioSystem audio;
    FakeOutput output;
};

void StartTwoChannels(AudioRig& a) {
    // By the audio test's rules, location 0x100 starts the sample at 0x20200 and duration 0x40
    // gives 128 bytes.
    a.Set(0, 0, 0x100);
    a.Set(0, 1, 0x40);
    a.Set(0, 2, 2000);  // 8000 Hz: six output frames a sample
    a.Set(0, 3, 40);
    a.Set(3, 0, 0x2000);
    a.Set(3, 1, 3);  // six bytes: loops often
    // By the audio test's rate rule, 1234 gives about 12966 Hz, roughly 3.7 output frames a
    // sample, so sample steps fall off the frame grid.
    a.Set(3, 2, 1234);
    a.Set(3, 3, 64);
    // Bits 0 and 3: channels 0 and 3.
    a.audio.WriteChannelEnable(0x09);
}

TEST(DeviceState, AudioContinuesAlike) {
    ExpectContinuesAlike<AudioRig>([] { return std::make_unique<AudioRig>(); },
                                   {
                                       {"mid-sample, the output moved on since the last fill",
                                        [](AudioRig& a) {
                                            StartTwoChannels(a);
                                            a.Play(100);
                                            a.Play(17);
                                            // Three frames played with no fill, so the saved
                                            // cursors stand ahead of where the channels have
                                            // written.
                                            a.Advance(3);
                                        },
                                        [](AudioRig& a) {
                                            Log log;
                                            // 5990 frames is ten short of the 6000-frame buffer
                                            // whose end the audio test puts at 24000 bytes, so
                                            // this fill runs nearly all the way round.
                                            for (uint32_t n : {50u, 1u, 333u, 5990u}) Append(log, a.Play(n));
                                            // Cleared part-way, so the statuses logged show the
                                            // flag set and then cleared.
                                            a.audio.ClearLoopFlag(3);
                                            Append(log, a.Play(20));
                                            return log;
                                        }},
                                       {"one channel stopped with its loop flag set, the other playing on",
                                        [](AudioRig& a) {
                                            StartTwoChannels(a);
                                            // 4000 frames loop channel 3's six bytes many times,
                                            // setting its flag.
                                            a.Play(4000);
                                            // Only bit 0: channel 3 stops with its flag still set.
                                            a.audio.WriteChannelEnable(0x01);
                                            a.Set(3, 0, 0x10);  // takes effect at its next start
                                            a.Play(9);
                                        },
                                        [](AudioRig& a) {
                                            Log log = a.Play(100);
                                            // Restarting channel 3 picks up the location written
                                            // while it was stopped.
                                            a.audio.WriteChannelEnable(0x09);
                                            Append(log, a.Play(100));
                                            return log;
                                        }},
                                   });
}

TEST(DeviceState, AudioLoadedAgainstAnotherCursorWritesOnlyWhatIsPlayedFromThere) {
    AudioRig original;
    StartTwoChannels(original);
    original.Play(100);
    original.Advance(30);  // saved with thirty frames still to fill
    StateWriter w;
    // Only the audio system is saved here, not the cursors.
    original.audio.SaveState(w);
    const Bytes saved = w.Take();

    // An output that plays by the host's clock stands somewhere else.
    AudioRig twin;
    // Frame 4000, 16000 bytes, far from the original's cursors.
    twin.output.cursor.fill(4000 * SoundOutput::kBytesPerFrame);
    Load(twin.audio, saved);
    twin.audio.Elapse(1000);
    twin.Advance(40);
    twin.audio.Update();
    // One write per channel, each from frame 4000 for the 40 frames played: the 30 frames the
    // original still owed are not written.
    EXPECT_EQ(twin.output.writes.size(), 4u);
    for (const auto& write : twin.output.writes) {
        EXPECT_EQ(write.first, 4000u);
        EXPECT_EQ(write.count, 40u);
    }
    EXPECT_EQ(twin.audio.ReadStatus(), original.audio.ReadStatus());
}

TEST(DeviceState, AudioRefusesDamage) {
    AudioRig rig;
    StartTwoChannels(rig);
    // Ten frames played, so the state is past its reset values.
    rig.Play(10);
    const Bytes saved = Save(rig.audio);
    // Status (0), then per channel 36 bytes from 1: playing, volume (2),
    // location, duration, period, start (9), length (13), step (17), sample
    // address (25), write offset (29), play cursor (33). Channel 1 stands at
    // its reset values: start and address 0x20000, length 0.
    constexpr std::size_t k1 = 1 + 36;
    // Planted as the step accumulator's bytes through bit_cast, like 1e9 and -5.0 below.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A device with neither RAM nor an output is enough to test refusal.
    TKUVOAudioSystem fresh(kNoDiag);
    ExpectRefused(fresh, saved,
                  {
                      {"volume 65", 2, 65, 1},
                      {"start below the sample area", 9, 0x1FFFE, 4},
                      {"start past what the registers reach", 9, 0x40000, 4},
                      {"odd length", 13, 0x81, 4},
                      {"length past what the registers reach", 13, 0x20000, 4},
                      {"step accumulator NaN", 17, std::bit_cast<uint64_t>(nan), 8},
                      {"step accumulator huge", 17, std::bit_cast<uint64_t>(1e9), 8},
                      {"step accumulator negative", 17, std::bit_cast<uint64_t>(-5.0), 8},
                      {"sample address before the sample", 25, 0x201FE, 4},
                      {"sample address past an empty sample", k1 + 24, 0x20002, 4},
                      {"write offset between frames", 29, 6, 4},
                      {"write offset past the buffer", 29, SoundOutput::kBufferBytes, 4},
                      {"play cursor past the buffer", 33, SoundOutput::kBufferBytes + 4, 4},
                  });
}

// The board's part: time passes for the audio system in steps of the
// instructions, with a fill every 5025 T-states.
struct Recording {
    Recording() : audio(kNoDiag), mixer(SoundMixer::Clock::Emulated) {
        audio.SetRam(kRam.data());
        audio.SetOutput(&mixer);
        // The emulated-clock mixer is the audio system's output and hands every frame it plays to
        // this recorder, two values a frame.
        mixer.SetRecorder([this](const int16_t* frames, uint32_t count) {
            wav.insert(wav.end(), frames, frames + 2 * count);
        });
    }
    // Steps of 777 T-states, as a run of instructions between two device syncs.
    void Run(int steps) {
        for (int i = 0; i < steps; ++i) {
            // Time reaches the audio system before any fill, as in AudioRig's Play.
            audio.Elapse(777);
            sinceFill += 777;
            // Only the remainder past the period carries over, so fills keep a fixed pace in
            // T-states however the 777-cycle steps land against it.
            if (sinceFill >= TKUVOAudioSystem::kUpdatePeriod) {
                audio.Update();
                sinceFill -= TKUVOAudioSystem::kUpdatePeriod;
            }
        }
    }
    void Start() {
        // Channel 0 on ports 0x10 to 0x13, and channel 2's duration, period and volume on 0x19 to
        // 0x1B; channel 2's location stays at reset.
        audio.WriteChannelRegister(0x10, 0x100);
        audio.WriteChannelRegister(0x11, 0x800);
        audio.WriteChannelRegister(0x12, 700);
        audio.WriteChannelRegister(0x13, 50);
        audio.WriteChannelRegister(0x19, 0x31);
        audio.WriteChannelRegister(0x1A, 3000);
        audio.WriteChannelRegister(0x1B, 64);
        // Channels 0 and 2.
        audio.WriteChannelEnable(0x05);
    }
    // Channel 0's period changes after the split, so the second half plays a register written
    // after the load.
    void Change() { audio.WriteChannelRegister(0x12, 1900); }

    TKUVOAudioSystem audio;
    SoundMixer mixer;
    // The board's own count, in neither saved state; the test copies it across a load.
    uint32_t sinceFill = 0;
    std::vector<int16_t> wav;
};

TEST(DeviceState, MixerRecordingGoesOnExactlyAcrossASaveAndALoad) {
    // kSplit falls inside kBefore, so the save lands before the change and kBefore - kSplit steps
    // remain.
    constexpr int kBefore = 3000, kSplit = 1589, kAfter = 4000;  // in steps
    Recording straight;
    straight.Start();
    straight.Run(kBefore);
    straight.Change();
    straight.Run(kAfter);
    // A silent recording would let the comparison below pass trivially.
    ASSERT_NE(std::count(straight.wav.begin(), straight.wav.end(), int16_t{0}),
              static_cast<std::ptrdiff_t>(straight.wav.size()));

    for (bool mixerFirst : {true, false}) {
        SCOPED_TRACE(mixerFirst ? "mixer loaded first" : "audio system loaded first");
        Recording first;
        first.Start();
        first.Run(kSplit);
        const Bytes audio = Save(first.audio);
        const Bytes mixer = Save(first.mixer);

        Recording second;
        // Five steps of other playing, its recording thrown away: the loads must replace whatever
        // it left.
        second.Run(5);  // a machine that has played something else
        second.wav.clear();
        if (mixerFirst) Load(second.mixer, mixer);
        Load(second.audio, audio);
        if (!mixerFirst) Load(second.mixer, mixer);
        second.sinceFill = first.sinceFill;
        second.Run(kBefore - kSplit);
        second.Change();
        second.Run(kAfter);

        std::vector<int16_t> joined = first.wav;
        joined.insert(joined.end(), second.wav.begin(), second.wav.end());
        // Joined at the split, the two recordings must match the unbroken run sample for sample.
        EXPECT_EQ(joined, straight.wav);
    }
}

TEST(DeviceState, MixerKeepsNothingOfTheHostsClock) {
    SoundMixer host(SoundMixer::Clock::HostTime);
    // A host-clock mixer saves a single zero byte, its flag with nothing after it.
    EXPECT_EQ(Save(host), Bytes{0});

    SoundMixer emulated(SoundMixer::Clock::Emulated);
    emulated.CyclesElapsed(1000000);
    const Bytes saved = Save(emulated);
    // Loaded where the host's clock plays, it is read and left aside; a
    // host-clock state leaves an emulated mixer where it was.
    SoundMixer device(SoundMixer::Clock::Device);
    // A Device-clock mixer reads the emulated state but keeps its cursor at 0.
    Load(device, saved);
    EXPECT_EQ(device.PlayCursor(0), 0u);
    SoundMixer other(SoundMixer::Clock::Emulated);
    other.CyclesElapsed(50000);
    const uint32_t cursor = other.PlayCursor(0);
    // Loading the host-clock state leaves the emulated mixer's cursor where 50000 cycles put it.
    Load(other, Save(host));
    EXPECT_EQ(other.PlayCursor(0), cursor);

    // Flag (0), play frame (1), slice remainder (5).
    ExpectRefused(other, saved,
                  {{"flag", 0, 2, 1},
                   {"play frame past the buffer", 1, SoundOutput::kFrames, 4},
                   {"remainder of a whole slice", 5, SoundMixer::kPacedTStates, 8}});
}

}  // namespace
