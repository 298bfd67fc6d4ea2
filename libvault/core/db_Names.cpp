#include "db_Names.h"

#include <cstring>

char* dbStrdup(const char* s)
{
    return kivStrdup(s);
}

int dbRound(double v)
{
    return int(v >= 0 ? v + 0.5 : v - 0.5);
}
