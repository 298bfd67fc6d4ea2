/*
 * Formats the router's verbose messages into a fixed buffer and passes the finished text to the db
 * message functions.
 */
#include "grMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "db_Registry.h"

bool grVerbose()
{
    static const bool s_verbose = [] {
        const char* value = std::getenv("TORVO_ROUTE_VERBOSE");
        return value && *value && std::strcmp(value, "0") != 0;
    }();
    return s_verbose;
}

void grInfo(const char* format, ...)
{
    if (!grVerbose())
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed through "%s", since a percent sign in the finished text would otherwise be read as a
    // conversion.
    db::infoNoPrompt("%s", text);
}

void grNote(const char* format, ...)
{
    if (!grVerbose())
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    db::msgNoPrompt("%s", text);
}
