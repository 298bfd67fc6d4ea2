#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "db_Registry.h"

// Collects every message of both families while it lives and puts the
// previous callbacks back afterwards. Lines may come from several threads;
// read them once those have ended.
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
    // Routers of several views may report at once.
    static void collect(const char* text)
    {
        static std::mutex s_mu;
        std::lock_guard<std::mutex> lock(s_mu);
        lines().push_back(text);
    }
    db::logCallback m_log;
    db::logCallback m_logNoPrompt;
};
