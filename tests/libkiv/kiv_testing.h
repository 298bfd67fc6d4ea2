#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kiv_exception.h"

// What a kivException thrown by f says: its what() text, or its bare message.
// "nothing thrown" when f returns.
template <class F>
std::string kivThrownText(F f)
{
    try {
        f();
    } catch (kivException* e) {
        std::unique_ptr<kivException> owned(e);
        return e->what();
    }
    return "nothing thrown";
}

// The free-list report of a heap or thread with no free object.
inline std::vector<std::string> kivEmptyFreeListReport(const char* title)
{
    return {title,
            "",
            " Size        Entries    Bytes",
            "----------  ---------  ---------",
            "---------- ---------- ----------",
            "     Total          0          0"};
}

template <class F>
std::string kivThrownMessage(F f)
{
    try {
        f();
    } catch (kivException* e) {
        std::unique_ptr<kivException> owned(e);
        return e->message() ? e->message() : "";
    }
    return "nothing thrown";
}
