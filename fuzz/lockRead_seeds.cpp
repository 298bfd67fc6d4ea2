// Seeds for the lock-file reader: lock files as this process writes them.
//   lockRead_seeds <folder>

#include <QFile>

#include <cstdio>
#include <string>

#include "db_LibLocks.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    cdb::lockOwner owner;
    owner.user = "user";
    owner.host = "host.example";
    owner.pid = 4242;
    QFile f(QString::fromLocal8Bit(argv[1]) + "/own.lck");
    if (!f.open(QIODevice::WriteOnly) || f.write(owner.fileText()) < 0)
        return 1;
    return 0;
}
