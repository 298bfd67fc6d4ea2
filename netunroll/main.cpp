// netunroll: flattens the top cell of a hierarchical CDL netlist into one
// subcircuit. Every message goes to standard output; the exit status is 0
// after a written netlist or the help text and 255 otherwise.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "kiv_alloc.h"
#include "kiv_exception.h"
#include "kiv_strings.h"
#include "netunroll.h"

namespace {

// The settings of the command line, heap copies of the argument texts.
struct settings {
    char* inFile = nullptr;
    char* outFile = nullptr;
    char* topCell = nullptr;
    char* delim = nullptr;
    bool verbose = false;
};
settings s_settings;

void usage()
{
    std::printf("Usage: netunroll -v -h -delim <delim> -topcell <name> [-infile] <infile> [-outfile] <outfile>\n");
}

void help()
{
    usage();
    std::printf("-v : Print debugging info\n");
    std::printf("-h : Print help\n");
    std::printf("-delim <c>: Hierarchy delimiter character (defaults to '/')\n");
    std::printf("-topcell <name> : Top cell name\n");
}

[[noreturn]] void stop(const char* format, const char* argument)
{
    std::printf(format, argument);
    usage();
    std::exit(-1);
}

// The value that follows the option at argv[0]; both are consumed.
const char* optionValue(int& argc, char**& argv)
{
    if (argc < 2)
        stop("option %s needs a value!\n", argv[0]);
    --argc;
    ++argv;
    return argv[0];
}

void setTo(char*& setting, const char* value)
{
    delete[] setting;
    setting = kivStrdup(value);
}

bool isOption(const char* arg, const char* shortForm, const char* longForm)
{
    return std::strcmp(arg, shortForm) == 0 || std::strcmp(arg, longForm) == 0;
}

void scanArguments(int argc, char** argv)
{
    for (--argc, ++argv; argc > 0; --argc, ++argv) {
        const char* arg = argv[0];
        if (isOption(arg, "-h", "-help")) {
            help();
            std::exit(0);
        } else if (isOption(arg, "-v", "--verbose")) {
            std::printf("netunroll compiled on %s %s\n", __DATE__, __TIME__);
            s_settings.verbose = true;
        } else if (isOption(arg, "-delim", "--delim")) {
            setTo(s_settings.delim, optionValue(argc, argv));
        } else if (isOption(arg, "-topcell", "--topcell")) {
            setTo(s_settings.topCell, optionValue(argc, argv));
        } else if (isOption(arg, "-infile", "--infile")) {
            setTo(s_settings.inFile, optionValue(argc, argv));
        } else if (isOption(arg, "-outfile", "--outfile")) {
            setTo(s_settings.outFile, optionValue(argc, argv));
        } else if (arg[0] == '-') {
            stop("unknown option %s!\n", arg);
        } else if (!s_settings.inFile) {
            setTo(s_settings.inFile, arg);
        } else if (!s_settings.outFile) {
            setTo(s_settings.outFile, arg);
        } else {
            stop("unexpected argument %s!\n", arg);
        }
    }
}

const char* const s_noInput = "no input file given (use -infile <infile> or a bare file name)!\n";

} // namespace

int main(int argc, char** argv)
{
    s_settings.delim = kivStrdup("/");
    kivPageAlloc::Initialize();

    if (argc < 2)
        stop("%s", s_noInput);
    scanArguments(argc, argv);
    if (!s_settings.inFile)
        stop("%s", s_noInput);
    if (!s_settings.outFile)
        stop("%s", "no output file given (use -outfile <outfile> or a second bare file name)!\n");
    if (!s_settings.topCell)
        stop("%s", "no top cell given (use -topcell <name>)!\n");

    // The netlist is destroyed on every path, so its files are closed after
    // a failure as well (a partial output was already removed by write).
    std::unique_ptr<io_NetUnroll> netlist;
    try {
        netlist = std::make_unique<io_NetUnroll>();
        netlist->read(s_settings.inFile, s_settings.topCell);
        if (s_settings.verbose)
            netlist->printHierachy(s_settings.topCell);
        bool written = netlist->write(s_settings.outFile, s_settings.topCell, s_settings.delim);
        netlist.reset();
        return written ? 0 : -1;
    } catch (kivException* e) {
        std::fputs(e->what(), stdout);
        delete e;
    } catch (const std::exception& e) {
        std::printf("System exception: %s\n", e.what());
    } catch (std::exception* e) {
        std::printf("System exception: %s\n", e->what());
    } catch (const std::string& e) {
        std::printf("System exception: %s\n", e.c_str());
    } catch (...) {
        std::printf("Unknown exception (file: %s line: %d)!\n", "main", 166);
    }
    netlist.reset();
    return -1;
}
