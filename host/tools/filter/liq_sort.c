/* libimagequant sorts its palette by popularity with qsort, whose order
 * of ties differs between C libraries (glibc's merge sort keeps them in
 * place, msvcrt's quicksort does not). It is built with qsort named as
 * this stable sort, so that both builds pick the same entry among equals. */
#include <stdlib.h>
#include <string.h>

void xpmtool_liq_qsort(void *base, size_t count, size_t size,
                       int (*compare)(const void *, const void *)) {
    unsigned char *items = base;
    unsigned char *held = malloc(size);
    if (held == NULL) return;
    /* Insertion sort: the palette holds at most 256 entries. */
    for (size_t i = 1; i < count; ++i) {
        size_t j = i;
        memcpy(held, items + i * size, size);
        while (j > 0 && compare(items + (j - 1) * size, held) > 0) {
            memcpy(items + j * size, items + (j - 1) * size, size);
            --j;
        }
        memcpy(items + j * size, held, size);
    }
    free(held);
}
