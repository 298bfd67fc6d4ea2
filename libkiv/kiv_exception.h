#pragma once

// The one error type of the system: a message and the source unit and line
// that raised it. Always thrown as a pointer; whoever catches it owns it,
// reads what() and deletes it.
class kivException {
public:
    kivException();
    kivException(const char* message, char* file, unsigned long line);
    ~kivException();

    kivException(const kivException&) = delete;
    kivException& operator=(const kivException&) = delete;

    // Replaces the message; the formatted text is rebuilt on the next what().
    void setMsg(const char* message);

    // "<message> [file <unit> line <n>]\n", or "<message>\n" without a unit.
    // Built once and cached.
    const char* what();

    const char* message() const { return m_message; }
    const char* file() const { return m_file; }
    unsigned long line() const { return m_line; }

private:
    char* m_message;
    char* m_text;
    const char* m_file;
    unsigned long m_line;
};

// Makes an exception for a later kivThrow; a null or empty unit becomes "<unknown>".
kivException* kivMakeExceptionToThrow(const char* message, const char* file, unsigned long line);

[[noreturn]] void kivThrow(const char* message, const char* file, unsigned long line);
[[noreturn]] void kivThrow(kivException* e);

// Composed message: "<prefix><detail>\n", thrown as one exception.
[[noreturn]] void kivThrowComposed(const char* prefix, const char* detail, const char* file,
                                   unsigned long line);
