/*
 * Builds, formats and throws the heap-allocated error object. The object owns malloc'd copies of
 * its message and of the text what() formats from it, but keeps the unit name as a bare pointer,
 * which must outlive it. The helpers that take a message build the object through
 * kivMakeExceptionToThrow and throw the pointer.
 */
#include "kiv_exception.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char* copyMessage(const char* message)
{
    if (!message)
        return nullptr;
    size_t n = std::strlen(message) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, message, n);
    return copy;
}

const char* unitOrUnknown(const char* file)
{
    return (file && *file) ? file : "<unknown>";
}

} // namespace

kivException::kivException() : m_message(nullptr), m_text(nullptr), m_file(nullptr), m_line(0) {}

kivException::kivException(const char* message, char* file, unsigned long line)
    : m_message(copyMessage(message)), m_text(nullptr), m_file(file), m_line(line)
{
}

kivException::~kivException()
{
    std::free(m_message);
    std::free(m_text);
}

void kivException::setMsg(const char* message)
{
    // Copied before the old strings are freed, so message may be this object's own message() or
    // what() text. Pointers got from either earlier are dead afterwards.
    char* copy = copyMessage(message);
    std::free(m_message);
    m_message = copy;
    std::free(m_text);
    m_text = nullptr;
}

const char* kivException::what()
{
    if (m_text)
        return m_text;
    const char* m = m_message ? m_message : "";
    int len = m_file ? std::snprintf(nullptr, 0, "%s [file %s line %lu]\n", m, m_file, m_line)
                     : std::snprintf(nullptr, 0, "%s\n", m);
    if (len < 0)
        return m;
    char* text = static_cast<char*>(std::malloc(size_t(len) + 1));
    if (!text)
        return m; // not cached: a later call tries again
    if (m_file)
        std::snprintf(text, size_t(len) + 1, "%s [file %s line %lu]\n", m, m_file, m_line);
    else
        std::snprintf(text, size_t(len) + 1, "%s\n", m);
    m_text = text;
    return m_text;
}

kivException* kivMakeExceptionToThrow(const char* message, const char* file, unsigned long line)
{
    return new kivException(message, const_cast<char*>(unitOrUnknown(file)), line);
}

void kivThrow(const char* message, const char* file, unsigned long line)
{
    throw kivMakeExceptionToThrow(message, file, line);
}

void kivThrow(kivException* e)
{
    throw e;
}

void kivThrowComposed(const char* prefix, const char* detail, const char* file, unsigned long line)
{
    int len = std::snprintf(nullptr, 0, "%s%s\n", prefix ? prefix : "", detail ? detail : "");
    char* scratch = static_cast<char*>(std::malloc(size_t(len > 0 ? len : 0) + 1));
    if (scratch)
        std::snprintf(scratch, size_t(len) + 1, "%s%s\n", prefix ? prefix : "", detail ? detail : "");
    // The exception copies scratch, so it can be freed before the throw. Its newline stays in the
    // message, and what() therefore puts the file part on the next line.
    kivException* e = kivMakeExceptionToThrow(scratch, file, line);
    std::free(scratch);
    kivThrow(e);
}
