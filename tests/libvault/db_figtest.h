#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_Obj.h"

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
