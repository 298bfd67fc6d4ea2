#pragma once

#include <string>
#include <vector>

#include "db_Registry.h"

// Collects every message of both families while it lives and puts the
// previous callbacks back afterwards.
class messageLog {
public:
    messageLog() : m_log(db::m_log), m_logNoPrompt(db::m_logNoPrompt)
    {
        lines().clear();
        db::m_log = db::m_logNoPrompt = &collect;
    }
    ~messageLog()
    {
        db::m_log = m_log;
        db::m_logNoPrompt = m_logNoPrompt;
    }
    messageLog(const messageLog&) = delete;
    messageLog& operator=(const messageLog&) = delete;

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> s_lines;
        return s_lines;
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& l : lines())
            text += l;
        return text;
    }
    void clear() { lines().clear(); }

private:
    static void collect(const char* text) { lines().push_back(text); }
    db::logCallback m_log;
    db::logCallback m_logNoPrompt;
};
