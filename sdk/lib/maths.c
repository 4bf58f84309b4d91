/* The maths unit: its table and its multiply. */
#include <kuvo.h>
#include <kuvo/maths.h>

void kuvo_maths_load(unsigned char first, const int *values, unsigned int count)
{
    volatile unsigned char *entry = (volatile unsigned char *)MATH_TABLE_ADDR + 2 * first;
    const unsigned char *from = (const unsigned char *)values;

    if (count > (unsigned int)(KUVO_MATHS_ENTRIES - first))
        count = KUVO_MATHS_ENTRIES - first;
    for (count *= 2; count; count--)
        *entry++ = *from++;
}

int kuvo_maths_mul(unsigned char index, int multiplier)
{
    unsigned char lo;

    math_index = index;
    math_mul_lo = (unsigned char)multiplier;
    math_mul_hi = (unsigned char)((unsigned int)multiplier >> 8);
    lo = math_result_lo;
    return (int)((unsigned int)math_result_hi << 8 | lo);
}
