// libFuzzer entry for the pin-label file reader: any bytes give lines in
// order, each either a label with two numbers or a line to report.

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "drcPinTextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    int last = 0;
    readPinTextFile(in, [&](const pinTextLine& line) {
        // Lines come in order, and a good line has a label without spaces.
        if (line.lineNumber <= last || (line.ok && (line.label.isEmpty() || line.label.contains(' '))))
            std::abort();
        last = line.lineNumber;
    });
    return 0;
}
