// Writes LAFF seed files for laffRead_fuzz into the folder given as argument.
// The system has no LAFF writer: the seeds are written here, one for each
// record and operand form the reader knows.

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: laffRead_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* const seeds[] = {
        // A small library: header group, cells, rectangles, polygons, paths,
        // texts, instances and signals.
        (";LAFF V2.0 seed\n; comment line\n(HEADER (UNITS 1000) (NAME 'lib'))\n"
        "LI 'mylib'\nCL 'INV'\nREC 0 0 100 200 5 (NET 'a' (X 1))\nREC -5 -5 5 5 1\n"
        "AR 3 0 0 10 0 10 10 0 10\nOB 4 20 0 0 50 0 50 50\nCI 1 5 5 3\n"
        "SN 2 10 10 20 20 'sig'\nT 'label'\nAT 'attr'\nX 0 0 1 0 0 1 0 'NAND2'\n"
        "DT 2 1 2 3 4\nNAME IN 'pinA'\nNAME OUT 'pinY'\n"),
        // Keywords skipped silently or reported, and the push-back forms.
        (";LAFF\n(A\n(B)\n)\nDET x\nNAMES ( )\nPAD\nPORTS\nPORT\nPOWER\nGROUND\nGND\nIN\nINOUT\nINPUT\n"
        "INTERNAL\nOUT\nOUTPUT\nIO\nBI\nBO\nCPD\nCPR\nCO\nDI\nDES\nEV\nEP\nFE\nFI\nLO\nPR\nQ\nREN\n"
        "ST\nSY\nUD\nUK\nREC 1 2 3 4 5\n"),
        // Numbers at their limits, quoted strings with doubled quotes and
        // newlines, a number split across lines.
        (";LAFF\n()\nCI 2147483647 -2147483648 +7 0\nCL 'it''s\na cell'\nREC 12\n34 5 6 7 8\r\n"
        "SN 1 2 3 4 5 'x'\nX 1 2 3 4 5 6 7 'y'\n"),
    };
    int n = 0;
    for (const char* text : seeds)
        std::ofstream(dir + "/seed" + std::to_string(n++) + ".laff", std::ios::binary) << text;
    return 0;
}
