/* The program that the debug adapter's client tests drive: nested calls,
   a global written in one place, a structure, a call into an assembler
   module (dapprog_asm.s), output through the debug port and an exit code.
   The tests find their lines by the markers in the comments. Built with
   -DHOLD=1 it spins in wait() until a debugger clears hold. */
#include <kuvo.h>

#ifndef HOLD
#define HOLD 0
#endif

struct point {
    int x;
    int y;
};

int counter;                   /* written only by bump() */
struct point origin = {3, -4};
unsigned char calls;           /* square()'s calls so far */
unsigned char hold = HOLD;     /* while set, wait() spins */
unsigned long ticks;           /* wait()'s turns */

unsigned char twice_plus(unsigned char v); /* dapprog_asm.s: 2 * v + 1 */

static void print_number(int n)
{
    char digits[6];
    unsigned char count = 0;
    if (n < 0) {
        kuvo_debug_putc('-');
        n = -n;
    }
    do {
        digits[count++] = (char)('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count != 0)
        kuvo_debug_putc(digits[--count]);
}

int square(int v)
{
    int r;
    calls++;                   /* @square-first */
    r = v * v;                 /* @square-mul */
    return r;
}

int sum_squares(int n)
{
    int total = 0;             /* @sum-first */
    int i;
    for (i = 1; i <= n; i++)   /* @sum-for */
        total += square(i);    /* @sum-call */
    return total;              /* @sum-return */
}

void bump(int by)
{
    counter += by;             /* @bump-write */
}

void wait(void)
{
    while (hold)               /* @wait-test */
        ticks++;               /* @wait-loop */
}

int main(void)
{
    int result;
    unsigned char odd;

    result = sum_squares(4);   /* @main-sum */
    bump(result);              /* @main-bump */
    kuvo_debug_puts("sum=");   /* @main-print */
    print_number(result);
    kuvo_debug_putc('\n');
    odd = twice_plus((unsigned char)counter); /* @main-asm */
    kuvo_debug_puts("odd=");
    print_number(odd);
    kuvo_debug_putc('\n');
    wait();                    /* @main-wait */
    kuvo_debug_puts("bye\n");
    return odd;                /* @main-exit */
}
