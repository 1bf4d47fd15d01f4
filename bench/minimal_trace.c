/* The yardstick for divider_trace's start-up cost: the smallest plain C
 * program that reads the two replies with scanf and writes the same bytes
 * with stdio. It handles plain hex replies only. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static void bits(uint32_t w) {
    for (int i = 31; i >= 0; --i)
        putchar('0' + (w >> i & 1));
}

/* Expects n of at most 8, so the terminator fits in f; text that does not start as a hex number
   leaves *w as it was. */
static void field(const char* t, int n, uint32_t* w) {
    char f[9];
    memcpy(f, t, n);
    f[n] = 0;
    unsigned v;
    if (sscanf(f, "%x", &v) == 1)
        *w = v;
}

static void mantissa(uint32_t* hi, uint32_t* lo) {
    char t[30] = "";
    scanf("%29s", t);
    size_t n = strlen(t);
    /* Padding on the right keeps the leading digits in place: 8 becomes 8 followed by fourteen
       zeros, and an empty reply becomes all zeros. */
    for (; n < 15; ++n)
        t[n] = '0';
    field(t + 7, 8, lo);
    field(t, 7, hi);
}

int main(void) {
    uint32_t dh = 0x0800BF60, dl = 0, vh = 0x0BFFFFC0, vl = 0;
    printf("Enter mantissas with first digit between 8 and f.\n");
    printf("Enter dividend mantissa in hex: ");
    mantissa(&dh, &dl);
    printf("Enter divisor  mantissa in hex: ");
    mantissa(&vh, &vl);
    uint32_t sh = dh, sl = dl, ch = 0, cl = 0;
    int it = 1;
    unsigned e;
    do {
        uint32_t th, tl, mh, ml;
        if (it == 1) {
            /* Subtracts the divisor by adding its complement; the 1 that completes the negation
               comes in later as the 4 in cl, already scaled by the shift of two. */
            th = sh ^ ~vh, tl = sl ^ ~vl, mh = sh & ~vh, ml = sl & ~vl;
        } else {
            th = vh ^ sh ^ ch, tl = vl ^ sl ^ cl;
            mh = (vh & sh) | (vh & ch) | (sh & ch), ml = (vl & sl) | (vl & cl) | (sl & cl);
        }
        sh = th << 2 | tl >> 30, sl = tl << 2;
        /* Three places: one for the carry's weight, two for the step's multiplication by 4. */
        ch = mh << 3 | ml >> 29, cl = ml << 3 | (it == 1 ? 4 : 0);
        bits(sh), bits(sl), putchar('\n');
        bits(ch), bits(cl), putchar('\n');
        bits(sh + ch);
        printf(" iteration number %d\n\n", it++);
        /* Carries from the lower 24 bits are left out, so e can be one below the printed sum's top
           byte. */
        e = ((sh >> 24) + (ch >> 24)) & 0xFF;
    } while (e >= 0xEF && e <= 0xFA);
    if (e == 0x1E && (sh >> 21 & 7) == 7 && (ch >> 21 & 7) == 7)
        printf("error on iteration number %d\nerror in the amount of one part in 2^%d\n", it,
               2 * (it - 1));
    else
        printf("end and most likely no error\n");
    return 0;
}
