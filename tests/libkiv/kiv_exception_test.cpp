/*
 * Checks the text an exception reports: the message, then unit and line in brackets, then a
 * newline, built on first use and kept until the message changes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kiv_testing.h"

TEST(kivException, WhatFormatsMessageUnitAndLine)
{
    struct Case {
        void (*thrower)();
        const char* expected;
    };
    // A null or empty unit reads as unknown, a null message as empty, and the composed form joins
    // its two texts and puts a newline before the bracket.
    const Case cases[] = {
        {[] { kivThrow("x", nullptr, 7); }, "x [file <unknown> line 7]\n"},
        {[] { kivThrow("x", "", 7); }, "x [file <unknown> line 7]\n"},
        {[] { kivThrow("kivPageAlloc already initialised!", "kiv_alloc", 42); },
         "kivPageAlloc already initialised! [file kiv_alloc line 42]\n"},
        {[] { kivThrowComposed("Unable to open file for read: ", "/tmp/a", "kiv_stream", 3); },
         "Unable to open file for read: /tmp/a\n [file kiv_stream line 3]\n"},
        {[] { kivThrow(kivMakeExceptionToThrow(nullptr, "u", 1)); }, " [file u line 1]\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kivThrownText(c.thrower), c.expected);
}

TEST(kivException, DefaultAndCachedText)
{
    kivException plain;
    EXPECT_STREQ(plain.what(), "\n");

    kivException e("x", const_cast<char*>("unit"), 9);
    const char* first = e.what();
    EXPECT_EQ(first, e.what()) << "the text is built once and cached";
    // Setting a message must drop the cached text but keep unit and line.
    e.setMsg("y");
    EXPECT_STREQ(e.what(), "y [file unit line 9]\n");
    e.setMsg(nullptr);
    EXPECT_STREQ(e.what(), " [file unit line 9]\n");
}
