/*
 * Turns printf-style calls into finished lines and passes them to one of two callbacks held in db.
 * The variadic functions are stamped out by one macro and share deliver, which formats into
 * db::m_msgbuf before calling m_log or m_logNoPrompt. Output and OutputNoPrompt hand ready text
 * straight to the callback and leave that buffer alone. The callback has to be set beforehand,
 * since a missing one throws.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "db_Registry.h"
#include "kiv_exception.h"

namespace {

// Formats into the thread's message buffer with the family's prefix and hands the line
// to the callback. vsnprintf cuts a message that does not fit the buffer
// instead of writing past it.
void deliver(db::logCallback callback, const char* prefix, const char* fmt, va_list args)
{
    // A null format ends the call before the callback is looked at, so it neither prints nor
    // throws.
    if (!fmt)
        return;
    if (prefix) {
        std::string prefixed(prefix);
        prefixed += fmt;
        std::vsnprintf(db::m_msgbuf, db::msgBufSize, prefixed.c_str(), args);
    } else {
        std::vsnprintf(db::m_msgbuf, db::msgBufSize, fmt, args);
    }
    // Formatting comes first, so the buffer already holds the new message when a missing callback
    // throws.
    if (!callback)
        kivThrowComposed("NULL Pointer: ", "db logfile callback", "db_Utils", __LINE__);
    callback(db::m_msgbuf);
}

const char* const s_info = "# INFO: ";
const char* const s_warning = "# WARNING: ";
const char* const s_error = "# ERROR: ";

} // namespace

// The callback argument is expanded inside the body, so the pointer is read afresh at each call.
// deliver can throw, and va_end has to run on that path too, hence the catch and rethrow.
#define DB_MESSAGE(name, callback, prefix)                                                         \
    void db::name(const char* fmt, ...)                                                            \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, fmt);                                                                       \
        try {                                                                                      \
            deliver(callback, prefix, fmt, args);                                                  \
        } catch (...) {                                                                            \
            va_end(args);                                                                          \
            throw;                                                                                 \
        }                                                                                          \
        va_end(args);                                                                              \
    }

DB_MESSAGE(msg, m_log, nullptr)
DB_MESSAGE(info, m_log, s_info)
DB_MESSAGE(warn, m_log, s_warning)
DB_MESSAGE(error, m_log, s_error)
DB_MESSAGE(msgNoPrompt, m_logNoPrompt, nullptr)
DB_MESSAGE(infoNoPrompt, m_logNoPrompt, s_info)
DB_MESSAGE(warnNoPrompt, m_logNoPrompt, s_warning)
DB_MESSAGE(errorNoPrompt, m_logNoPrompt, s_error)

#undef DB_MESSAGE

void db::Output(const char* text)
{
    if (!m_log)
        kivThrowComposed("NULL Pointer: ", "db logfile callback", "db_Utils", __LINE__);
    // The text is not a format here, so percent signs reach the callback unchanged.
    m_log(text);
}

void db::OutputNoPrompt(const char* text)
{
    if (!m_logNoPrompt)
        kivThrowComposed("NULL Pointer: ", "db logfile callback", "db_Utils", __LINE__);
    m_logNoPrompt(text);
}
