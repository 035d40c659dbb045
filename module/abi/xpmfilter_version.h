/* The package's version: the one place it is written. The build reads it
 * from here (cmake/install.cmake), the module's version resource and its
 * ELF note carry it, and the kernel reports it (KrnVersion). Macros only,
 * so that C, C++ and the resource compiler all take it.
 *
 * The major number changes when a record, an ordinal or the meaning of a
 * result code changes; the minor one when the host API grows. */
#ifndef XPMFILTER_VERSION_H
#define XPMFILTER_VERSION_H

#define XPMFILTER_VERSION_MAJOR 1
#define XPMFILTER_VERSION_MINOR 3
#define XPMFILTER_VERSION_PATCH 0
#define XPMFILTER_VERSION_STRING "1.3.0"

/* One number that compares as the version does: 0x010300 for 1.3.0. */
#define XPMFILTER_VERSION_NUMBER \
    ((XPMFILTER_VERSION_MAJOR << 16) | (XPMFILTER_VERSION_MINOR << 8) | XPMFILTER_VERSION_PATCH)

#endif
