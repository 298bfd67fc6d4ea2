/*
 * Runs a table of filter and name pairs through rtDebugNamed, each failure printing its own pair.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtDebugNamed.h"

// Comma-separated words, empty ones skipped, each a case-sensitive
// substring test of the name.
TEST(rtDebugNamed, filters)
{
    // An empty word would be a substring of any name, so ",,," must give false, while "abc,,t1"
    // matches "net1" through "t1" alone.
    const struct {
        const char* filter;
        // May be null, which must give false even with a filter set.
        const char* name;
        bool want;
    } cases[] = {
        {"", "net1", false},
        {"net", nullptr, false},
        {"net", "net1", true},
        {"NET", "net1", false},
        {"et1", "net1", true},
        {"abc,,t1", "net1", true},
        {",,,", "net1", false},
        {",", "", false},
        {"abc,xyz", "net1", false},
        {",xyz,", "axyzb", true},
        {"net12", "net1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtDebugNamed(c.filter, c.name), c.want) << "'" << c.filter << "' '" << (c.name ? c.name : "null") << "'";
}
