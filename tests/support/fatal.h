// Expectations for the library's fatal paths, which end the process: each is
// run in a child and judged by its exit status and exact output.
#pragma once

#include "common/testkit.h"

#include <gtest/gtest.h>

#include <string>

// The bytes msg_fatal prints for a message.
inline std::string framed(const std::string &message)
{
    return "\nProgram Error: *** " + message + " ***\n";
}

inline void expect_fatal(const testkit::Outcome &outcome, const std::string &message)
{
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 5);
    EXPECT_EQ(outcome.out, framed(message));
    EXPECT_EQ(outcome.err, "");
}
