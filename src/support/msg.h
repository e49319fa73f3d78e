// Fatal errors and warnings, printed on standard output.
#pragma once

#include <cstdint>
// On MinGW this also defines __MINGW_PRINTF_FORMAT, which names the printf
// that <cstdio> actually maps to (its own or the system's).
#include <cstdio>

#if defined(__MINGW32__)
#    define HOX_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#    define HOX_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#    define HOX_PRINTF(f, a)
#endif

// A message format is never null. Saying so lets the compiler reject a null
// format at the call site, and tells it that the formatting inside has no
// null path (which a sanitizer's inserted null checks would otherwise make it
// see, and warn about).
#if defined(__GNUC__)
#    define HOX_NONNULL(...) __attribute__((nonnull(__VA_ARGS__)))
#else
#    define HOX_NONNULL(...)
#endif

// Prints "\nProgram Error: *** <message> ***\n" on standard output and ends the
// process with status 5. The exit flushes every open stream, so the message and
// whatever a caller had written to its files reach the disk.
[[noreturn]] void msg_fatal(const char *format, ...) HOX_PRINTF(1, 2) HOX_NONNULL(1);

// A program with conventions of its own (lumpkit: diagnostics on standard
// error, status 1) words the fatal errors of the library itself: with a hook
// set, msg_fatal formats the message and hands it to the hook instead of
// printing it, and exits with the hook's status once the hook returns. A hook
// may throw instead: msg_fatal then leaves by that exception, and every block,
// stream and picture on the way is released by its owner (lumpkit does, so
// that memory running out in one worker fails that worker's file, not the
// whole process from several threads at once).
using MsgFatalHook = int (*)(const char *message);
void msg_set_fatal_hook(MsgFatalHook hook);

// Prints "\nWarning: <message>\n" on standard output and returns.
void msg_warning(const char *format, ...) HOX_PRINTF(1, 2) HOX_NONNULL(1);

// Waits the given number of milliseconds; 0 or less returns at once.
void msg_delay(int32_t milliseconds);
