/*
 * Checks the string list in its two ways of filling: append stores copies that the caller must
 * free, while parseString stores pointers into the caller's text. Either way destroy releases the
 * list but not the strings, so the first test ends with freeCopies and the second with destroy
 * alone.
 */
#include "db_Wlist.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The list owns nothing of its strings: the test frees the appended copies.
void freeCopies(wlist* list)
{
    // The strings go before the nodes, which the walk still needs.
    for (wlist* node = list; node; node = node->cdr())
        delete[] node->car();
    list->destroy();
}

char* text(const char* s)
{
    // One static buffer serves every call, so a new call overwrites the words of a list parsed
    // earlier. The text must fit in 255 characters.
    static char buf[256];
    std::strcpy(buf, s);
    return buf;
}

} // namespace

TEST(wlist, AppendAndQuery)
{
    wlist* list = new wlist;
    // A new list is already one node with a null string; the first append fills that node, so the
    // length stays 1.
    EXPECT_EQ(list->length(), 1u);
    EXPECT_EQ(list->car(), nullptr);

    char a[] = "alpha", b[] = "beta", c[] = "gamma";
    const char* copy = list->append(a);
    EXPECT_STREQ(copy, "alpha");
    EXPECT_NE(copy, a); // a copy, not the caller's string
    EXPECT_EQ(list->length(), 1u);
    list->append(b);
    EXPECT_EQ(list->length(), 2u);
    list->append(c);

    // Elements count from 1, and 0 also gives the first; past the end the answer is null.
    EXPECT_STREQ(list->nthelem(0), "alpha");
    EXPECT_STREQ(list->nthelem(1), "alpha");
    EXPECT_STREQ(list->nthelem(3), "gamma");
    EXPECT_EQ(list->nthelem(4), nullptr);
    EXPECT_STREQ(list->cdr()->car(), "beta");

    EXPECT_TRUE(list->member("gamma"));
    EXPECT_FALSE(list->member("delta"));
    EXPECT_FALSE(list->member(nullptr));

    EXPECT_EQ(list->pop(b), list); // only the first string pops
    // The match is by text, since the list holds a copy at another address than a.
    EXPECT_EQ(list->pop(a), list->cdr());

    // A null list answers null.
    EXPECT_EQ(wlist::car(nullptr), nullptr);
    EXPECT_EQ(wlist::cdr(nullptr), nullptr);
    EXPECT_EQ(wlist::car(list), list->car());
    freeCopies(list);
}

TEST(wlist, ParseString)
{
    wlist* list = new wlist;
    char* words = text("one two  three");
    EXPECT_EQ(list->parseString(words, " "), 3u);
    EXPECT_EQ(list->length(), 3u);
    EXPECT_STREQ(list->nthelem(1), "one");
    EXPECT_STREQ(list->nthelem(2), "two");
    EXPECT_STREQ(list->nthelem(3), "three");
    EXPECT_EQ(list->car(), words); // into the text, nothing copied
    list->destroy();

    wlist* empty = new wlist;
    EXPECT_EQ(empty->parseString(text(""), " "), 0u);
    EXPECT_EQ(empty->parseString(text("   "), " "), 0u); // only delimiters
    EXPECT_EQ(empty->car(), nullptr);
    EXPECT_EQ(empty->length(), 1u);
    empty->destroy();
}
