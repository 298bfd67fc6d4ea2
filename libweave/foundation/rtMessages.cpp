#include "rtMessages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "db_Registry.h"

namespace {

// The whole formatted text, however long; a format error gives "".
std::string rtFormat(const char* fmt, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length <= 0)
        return {};
    std::string text(size_t(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return text;
}

// A line being wrapped: `indent` spaces followed by text[start, end). Breaks
// move start forward instead of copying the rest, so a long line wraps in
// time linear in its length.
struct wrapLine {
    const std::string& text;
    size_t indent;
    size_t start;
    size_t end;

    size_t size() const { return indent + (end - start); }
    char at(size_t i) const { return i < indent ? ' ' : text[start + i - indent]; }
};

// The break position of the line under the limit, or 0 when there is none.
// Only spaces past the continuation indent count; a break near the end would
// leave a short widow, so the first two passes want 16 characters after it.
size_t findBreak(const wrapLine& line, size_t limit, size_t lead)
{
    size_t len = line.size();
    size_t top = std::min(limit, len - 1);
    size_t half = limit / 2;
    for (int pass = 1; pass <= 3; ++pass) {
        for (size_t p = top; p > lead + 4; --p) {
            if (line.at(p) != ' ')
                continue;
            if (pass < 3 && (p < half || len - p <= 16))
                continue;
            if (pass == 1) {
                char before = line.at(p - 1);
                if (before != ',' && before != '.' && before != ';')
                    continue;
            }
            return p;
        }
    }
    return 0;
}

void appendLine(std::string& out, const wrapLine& line, size_t count)
{
    size_t spaces = std::min(count, line.indent);
    out.append(spaces, ' ');
    if (count > spaces)
        out.append(line.text, line.start, count - spaces);
}

// Hands the text to a message function in pieces that fit its buffer with
// the longest prefix, cut after a newline where there is one.
void deliver(void (*send)(const char*, ...), const std::string& text)
{
    const size_t room = size_t(db::msgBufSize) - 1 - 16;
    size_t pos = 0;
    do {
        size_t count = text.size() - pos;
        if (count > room) {
            size_t nl = text.rfind('\n', pos + room - 1);
            count = nl != std::string::npos && nl >= pos ? nl + 1 - pos : room;
        }
        send("%s", text.substr(pos, count).c_str());
        pos += count;
    } while (pos < text.size());
}

// The database formats every message into one shared buffer, and a wrapped
// text leaves in several pieces that must stay together: one lock covers
// formatting and delivery. Recursive, so that a host callback may report.
std::recursive_mutex& messageLock()
{
    static std::recursive_mutex s_lock;
    return s_lock;
}

void emitWrapped(void (*send)(const char*, ...), size_t firstOffset, const char* fmt, va_list args)
{
    std::lock_guard<std::recursive_mutex> hold(messageLock());
    deliver(send, rtWrap(rtFormat(fmt, args), 80, firstOffset));
}

} // namespace

std::string rtWrap(const std::string& text, size_t width, size_t firstOffset)
{
    std::string out;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        bool hasNewline = nl != std::string::npos;
        size_t end = hasNewline ? nl : text.size();
        wrapLine line{text, 0, pos, end};
        size_t lead = 0;
        while (lead < line.size() && line.at(lead) == ' ')
            ++lead;
        size_t limit = first ? (firstOffset > width ? 0 : width - firstOffset) : width;
        while (line.size() > limit) {
            size_t p = findBreak(line, limit, lead);
            if (p == 0)
                break;
            appendLine(out, line, p);
            out += '\n';
            size_t rest = line.start + (p - line.indent);
            while (rest < end && text[rest] == ' ')
                ++rest;
            line.indent = lead + 4;
            line.start = rest;
            limit = width;
        }
        appendLine(out, line, line.size());
        if (hasNewline)
            out += '\n';
        pos = end + 1;
        first = false;
    }
    return out;
}

bool rtVerbose()
{
    static const bool s_verbose = [] {
        const char* v = std::getenv("TORVO_ROUTE_VERBOSE");
        if (!v || !*v)
            return false;
        if (v[0] == '0')
            return v[1] != '\0';
        return true;
    }();
    return s_verbose;
}

void rtMsg(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    emitWrapped(&db::msgNoPrompt, 0, fmt, args);
    va_end(args);
}

void rtWarn(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The database puts "# WARNING: " (11 columns) before the first line.
    emitWrapped(&db::warnNoPrompt, 11, fmt, args);
    va_end(args);
}

void rtNote(const char* fmt, ...)
{
    if (!rtVerbose())
        return;
    va_list args;
    va_start(args, fmt);
    emitWrapped(&db::msgNoPrompt, 0, fmt, args);
    va_end(args);
}
