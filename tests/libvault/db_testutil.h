#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kiv_exception.h"

// The text of the kivException thrown by f, or "nothing thrown".
inline std::string thrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (kivException* e) {
        std::unique_ptr<kivException> owned(e);
        return e->what();
    }
    return "nothing thrown";
}
