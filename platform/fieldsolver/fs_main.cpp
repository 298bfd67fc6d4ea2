// The field-solver program: reads the conductors named by a list file and
// prints their capacitance matrix.
//
//   fastcap [-o<order>] [-d<depth>] [-t<tolerance>] [-j<threads>] -l<list>
//
// Errors go to the standard error stream with a non-zero exit status.

#include "fs_Problem.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Takes the text after the option letter and accepts it only if strtol consumes all of it; "12x"
// stops at the x and throws. Ranges are left to the caller.
long intArg(const char* text, const char* what)
{
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // Empty text needs its own test: strtol then leaves end at the terminator, which looks like a
    // complete parse.
    if (!*text || *end || errno)
        throw fs_Error(std::string(what) + " \"" + text + "\" is not a whole number");
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        fs_Options options;
        // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps a
        // usable default.
        options.threads = int(std::max(1u, std::thread::hardware_concurrency()));
        std::string list;
        for (int i = 1; i < argc; ++i) {
            const char* a = argv[i];
            if (a[0] != '-' || !a[1])
                throw fs_Error(std::string("unexpected argument \"") + a + "\"");
            // Values are attached to the letter, as in -o2. a[1] is known to be non-null here, so
            // v points at worst to the terminator.
            const char* v = a + 2;
            switch (a[1]) {
            case 'o': {
                long o = intArg(v, "order");
                // Checked while still a long, so the narrowing to int below cannot change the
                // value.
                if (o < 0 || o > 2)
                    throw fs_Error("the order must be 0 to 2");
                options.order = int(o);
                break;
            }
            case 'd': {
                long d = intArg(v, "depth");
                if (d < 0 || d > 60)
                    throw fs_Error("the depth must be 0 to 60");
                options.depth = int(d);
                break;
            }
            case 't': {
                char* end = nullptr;
                double t = std::strtod(v, &end);
                // The negated comparisons also turn away NaN, which strtod parses but which fails
                // every ordering test.
                if (!*v || *end || !(t > 0) || !(t < 1))
                    throw fs_Error(std::string("the tolerance \"") + v + "\" is not a number between 0 and 1");
                options.tolerance = t;
                break;
            }
            case 'j': {
                long j = intArg(v, "thread count");
                if (j < 1 || j > 1024)
                    throw fs_Error("the thread count must be 1 to 1024");
                options.threads = int(j);
                break;
            }
            case 'l':
                if (!*v)
                    throw fs_Error("-l needs a list file");
                list = v;
                break;
            default:
                throw fs_Error(std::string("unknown option \"") + a + "\"");
            }
        }
        if (list.empty())
            throw fs_Error("no list file: give -l<list>");
        fs_Problem problem;
        auto in = fs_openFile(list);
        fs_readList(*in, list, fs_openFile, problem);
        fs_Result result = fs_solve(problem, options);
        std::string text = fs_formatMatrix(result.matrix);
        // The flush brings out errors on buffered output while the exit status can still report
        // them.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
            throw fs_Error(std::string("cannot write the result: ") + std::strerror(errno));
        return 0;
    } catch (const fs_Error& e) {
        std::fprintf(stderr, "fastcap: %s\n", e.what());
    } catch (const std::bad_alloc&) {
        // Must precede the std::exception handler, which would otherwise catch it.
        std::fprintf(stderr, "fastcap: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fastcap: %s\n", e.what());
    }
    return 1;
}
