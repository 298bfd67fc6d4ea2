// libFuzzer entry for the lock-file reader: any bytes give a reading or one
// of its line errors, every line bounded whatever its length.

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "db_LibLocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    cdb::lockOwner owner;
    const cdb::lockFile::readResult r = cdb::lockFile::read(in, owner);
    if (owner.user.size() > cdb::lockFile::maxLine || owner.host.size() > cdb::lockFile::maxLine)
        std::abort();
    if (r == cdb::lockFile::readResult::ok)
        (void)owner.fileText();
    return 0;
}
