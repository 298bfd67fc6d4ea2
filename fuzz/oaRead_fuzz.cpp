// libFuzzer entry for the stream file reader: any input must end in a normal
// run or a std::string error, within bounded memory and time.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "oaRead.h"
#include "fuzz_MemFile.h"

namespace {
// Counts element callbacks and stops a run whose repetitions would go on for
// longer than a fuzz iteration should, the way a host stops one: through the
// done flag, which every repetition expansion and every record consults.
class fuzzReader : public oaRead {
public:
    long budget = 20000;
    void spend()
    {
        if (--budget == 0)
            oaSetDone(true);
    }
    void oaPlaceCell(const char*, int, int, bool, double, double) override { spend(); }
    void oaText(const char* text, unsigned, unsigned, int, int) override
    {
        (void)std::string(text).size();
        spend();
    }
    void oaRectangle(unsigned, unsigned, int, int, unsigned, unsigned) override { spend(); }
    void oaPolygon(unsigned, unsigned, unsigned n, int* x, int* y) override
    {
        // Touch every vertex so that a short array shows up.
        long sum = 0;
        for (unsigned i = 0; i < n; ++i)
            sum += x[i] ^ y[i];
        (void)sum;
        spend();
    }
    void oaPath(unsigned, unsigned, unsigned, int, int, unsigned n, int* x, int* y) override
    {
        long sum = 0;
        for (unsigned i = 0; i < n; ++i)
            sum += x[i] ^ y[i];
        (void)sum;
        spend();
    }
    void oaTrapezoid(unsigned, unsigned, int, int, unsigned, unsigned, int, int, bool) override { spend(); }
    void oaCTrapezoid(unsigned, unsigned, int, int, unsigned, unsigned, unsigned) override { spend(); }
    void oaCircle(unsigned, unsigned, int, int, unsigned) override { spend(); }
    void oaProperty(const char* name, oaModalPropList* values, bool) override
    {
        (void)std::string(name).size();
        for (auto* n = values->head; n; n = n->next)
            (void)std::string(n->type == oaModalPropList::typeString ? n->s : "").size();
        spend();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzMemFile file("oasis", data, size);
    if (!file.ok())
        return 0;
    const std::string& path = file.path();
    {
        fuzzReader reader;
        reader.oaVerbose(true);
        reader.oaSetReportDubiousData(size % 2 == 1);
        reader.oaOpenFile(path.c_str());
        try {
            reader.oaRun();
        } catch (const std::string&) {
            // The expected outcome for most inputs.
        }
        reader.oaCloseFile();
    }
    return 0;
}
