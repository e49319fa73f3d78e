#include "support/msg.h"

#include "support/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Both reports go to standard output, the message formatted straight into the
// stream between its opening and closing text, so it has no length limit.
HOX_PRINTF(2, 0)
HOX_NONNULL(1, 2, 4)
void print_report(const char *opening, const char *format, va_list args, const char *closing)
{
    std::fputs(opening, stdout);
    std::vfprintf(stdout, format, args);
    std::fputs(closing, stdout);
}

MsgFatalHook fatal_hook = nullptr;

} // namespace

void msg_set_fatal_hook(MsgFatalHook hook)
{
    fatal_hook = hook;
}

void msg_fatal(const char *format, ...)
{
    va_list args;
    if (fatal_hook) {
        // Fixed room: the library's fatal messages are short, and memory may
        // be what ran out.
        char message[512];
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        std::exit(fatal_hook(message));
    }
    va_start(args, format);
    print_report("\nProgram Error: *** ", format, args, " ***\n");
    va_end(args);
    // exit(), not _exit(): it flushes standard output and every file a caller
    // still has open, so nothing written before the error is lost.
    std::exit(5);
}

void msg_warning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print_report("\nWarning: ", format, args, "\n");
    va_end(args);
}

void msg_delay(int32_t milliseconds)
{
    platform_sleep(milliseconds);
}
