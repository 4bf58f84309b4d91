/*
 * The classic start-up faults of a C program on the board, each checked and
 * reported through the debug port as "ok NAME" or "FAIL NAME: what was
 * seen". The program exits with the number of failures.
 *
 * Run it with --debug-ports and the text of TYPED (below) typed on the
 * keyboard.
 */
#include <kuvo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

#define TYPED "Hello, KUVO 42!"

static char line[96];

/* ---- Data the start-up sets up. */

int initialised_int = 1234;
long initialised_long = 0x12345678L;
char initialised_text[] = "kuvo";
unsigned char initialised_bytes[4] = {0xDE, 0xAD, 0xBE, 0xEF};
const unsigned int constant_table[3] = {1, 10, 100};
struct point {
    int x, y;
    long z;
    char name[6];
};
struct point initialised_point = {-3, 7, 100000L, "pt"};

int zero_int;
long zero_long;
char zero_buffer[300];
struct point zero_point;

static unsigned int next_ticket(void)
{
    static unsigned int ticket = 41;  /* initialised static local */
    static unsigned int calls;        /* uninitialised static local */
    calls++;
    return ticket++ + calls * 1000;
}

static void check_data(void)
{
    unsigned int i;
    unsigned char zero = 1;

    sprintf(line, "%d %lx %s %02x%02x%02x%02x %u", initialised_int, initialised_long, initialised_text,
            initialised_bytes[0], initialised_bytes[1], initialised_bytes[2], initialised_bytes[3],
            constant_table[0] + constant_table[1] + constant_table[2]);
    check("initialised globals", strcmp(line, "1234 12345678 kuvo deadbeef 111") == 0, line);

    sprintf(line, "%d %d %ld %s", initialised_point.x, initialised_point.y, initialised_point.z,
            initialised_point.name);
    check("initialised structure", strcmp(line, "-3 7 100000 pt") == 0, line);

    for (i = 0; i < sizeof zero_buffer; i++)
        if (zero_buffer[i])
            zero = 0;
    if (zero_int || zero_long || zero_point.x || zero_point.z || zero_point.name[5])
        zero = 0;
    check("uninitialised globals are zero", zero, "a byte is not zero");

    i = next_ticket();
    i = next_ticket() - i;
    sprintf(line, "%u", i);
    check("static locals keep their values", i == 1001, line);
}

/* ---- The heap. */

static void check_heap(void)
{
    unsigned char *blocks[4];
    unsigned char *big, *again;
    unsigned int i, n;
    unsigned char good = 1;

    for (n = 0; n < 4; n++) {
        blocks[n] = malloc(100 + n);
        if (!blocks[n]) {
            good = 0;
            break;
        }
        memset(blocks[n], 0x10 + n, 100 + n);
    }
    for (n = 0; good && n < 4; n++)
        for (i = 0; i < 100 + n; i++)
            if (blocks[n][i] != 0x10 + n)
                good = 0;
    check("malloc gives separate blocks", good, "a block overlaps another");

    free(blocks[1]);
    again = malloc(101);
    check("free makes room for a block of the same size", again == blocks[1], "another address");
    for (n = 0; n < 4; n++)
        free(n == 1 ? again : blocks[n]);

    /* The heap reaches up to the stack: 8 KB fit, 32 KB do not. */
    big = malloc(8192);
    sprintf(line, "block at 0x%x", (unsigned int)big);
    check("a large block", big != NULL && (unsigned int)big + 8192 <= 0xFB00, line);
    if (big) {
        memset(big, 0x55, 8192);
        free(big);
    }
    check("an impossible block is refused", malloc(32768u) == NULL, "malloc(32768) gave a block");
}

/* ---- Arithmetic and formatting. */

static void check_arithmetic(void)
{
    volatile long a = 123456L, b = -9876L;
    volatile unsigned long u = 0xF0000001UL;
    volatile unsigned char s = 7;

    sprintf(line, "%ld %ld %ld %ld", a * b, a / b, a % b, b * b);
    check("32-bit multiply, divide, modulo", strcmp(line, "-1219251456 -12 4944 97535376") == 0, line);

    sprintf(line, "%lx %lx %ld %lu", u << s, u >> s, (long)b >> 3, u / 3);
    check("32-bit shifts and unsigned divide", strcmp(line, "80 1e00000 -1235 1342177280") == 0, line);

    sprintf(line, "[%d|%u|%x|%s|%ld|%5d|%-3s|%04X]", -32767 - 1, 65535u, 0xbeef, "str", -2147483647L - 1, 42, "l",
            0xabc);
    check("sprintf conversions", strcmp(line, "[-32768|65535|beef|str|-2147483648|   42|l  |0ABC]") == 0, line);
}

/* ---- Calls. */

static unsigned int fibonacci(unsigned char n)
{
    return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

static int add(int x, int y) { return x + y; }
static int sub(int x, int y) { return x - y; }
static int mul(int x, int y) { return x * y; }

static void check_calls(void)
{
    int (*const operations[3])(int, int) = {add, sub, mul};
    int (*chosen)(int, int) = operations[2];
    struct point copy, other;
    unsigned char i;
    int total = 0;

    sprintf(line, "%u", fibonacci(20));
    check("recursion", strcmp(line, "6765") == 0, line);

    for (i = 0; i < 3; i++)
        total += operations[i](12, 5);
    total += chosen(2, 3);
    sprintf(line, "%d", total);
    check("function pointers", total == 17 + 7 + 60 + 6, line);

    copy = initialised_point;
    other = copy;
    other.name[0] = 'X';
    sprintf(line, "%d %ld %s %s", copy.x, copy.z, copy.name, other.name);
    check("structure copies", strcmp(line, "-3 100000 pt Xt") == 0, line);
}

/* ---- An interrupt handler in C while main runs. */

static volatile unsigned int timer_ticks;

static void on_timer(void)
{
    timer_ticks++;
}

static void check_interrupts(void)
{
    unsigned int spins = 0;

    timer_ticks = 0;
    kuvo_timer_start(KUVO_TIMER_SEED(10000));
    kuvo_irq_set(KUVO_IRQ_TIMER, on_timer);
    kuvo_ei();
    /* Main goes on with its own work; the handler counts underneath. */
    while (timer_ticks < 50 && ++spins != 0)
        ;
    kuvo_irq_set(KUVO_IRQ_TIMER, 0);
    sprintf(line, "%u ticks, %u spins", timer_ticks, spins);
    check("a C interrupt handler counts timer interrupts", timer_ticks >= 50 && spins > 50, line);
}

/* ---- The keyboard. */

static void check_keyboard(void)
{
    unsigned char n = 0;
    int c;

    while ((c = getchar()) != '\n' && n < sizeof line - 1)
        line[n++] = (char)c;
    line[n] = 0;
    check("getchar reads the typed text", strcmp(line, TYPED) == 0, line);
}

int main(void)
{
    check_data();
    check_heap();
    check_arithmetic();
    check_calls();
    check_interrupts();
    check_keyboard();
    return failures;
}
