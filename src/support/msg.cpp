#include "support/msg.h"

#include "support/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void msg_fatal(const char *format, ...)
{
    std::fputs("\nProgram Error: *** ", stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputs(" ***\n", stdout);
    // exit(), not _exit(): it flushes standard output and every file a caller
    // still has open, so nothing written before the error is lost.
    std::exit(5);
}

void msg_warning(const char *format, ...)
{
    std::fputs("\nWarning: ", stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputs("\n", stdout);
}

void msg_delay(int32_t milliseconds)
{
    platform_sleep(milliseconds);
}
