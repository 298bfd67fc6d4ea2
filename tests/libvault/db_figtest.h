#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_Obj.h"
#include "db_Registry.h"

// The bytes of an object's cell-view record.
inline QByteArray written(cdb::dbObj& obj)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    obj.write(s);
    return out;
}

// What an object's dbPrint writes.
inline std::string printed(cdb::dbObj& obj)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    obj.dbPrint(f);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

// Collects every message line, both families, for the life of the object and
// puts the process-wide callbacks back afterwards.
class msgCapture {
public:
    msgCapture()
    {
        lines().clear();
        db::m_log = collect;
        db::m_logNoPrompt = collect;
    }
    ~msgCapture()
    {
        db::m_log = m_saved;
        db::m_logNoPrompt = m_savedNoPrompt;
    }
    msgCapture(const msgCapture&) = delete;
    msgCapture& operator=(const msgCapture&) = delete;

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> s_lines;
        return s_lines;
    }

private:
    static void collect(const char* line) { lines().emplace_back(line); }

    db::logCallback m_saved = db::m_log;
    db::logCallback m_savedNoPrompt = db::m_logNoPrompt;
};
