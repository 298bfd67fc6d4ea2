// Writes CDL seed files for cdlRead_fuzz into the folder given as argument:
// hierarchical netlists, and the flat netlists our writer makes of them.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kiv_alloc.h"
#include "kiv_exception.h"
#include "netunroll.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cdlRead_seeds <folder>\n");
        return 2;
    }
    kivPageAlloc::Initialize();
    const std::string dir = argv[1];
    std::vector<std::string> netlists = {
        "*.SCALE MICRON\n.GLOBAL VDD VSS\n"
        ".SUBCKT TOP a b c\n*.PININFO a:I b:I c:O\nX1 a n1 INV WN=1u WP=2u\nX2 n1 b c / NAND2\n"
        "R1 a b 1.5k\nC1 c VSS C=2f\nL1 a c 1n\nD1 a VSS 1.5p\nQ1 c b VSS npn\nR2 a b rpoly m=2\n.ENDS\n"
        ".SUBCKT INV A Y\nMP Y A VDD VDD pch W=WP L=0.1u\nMN Y A VSS VSS nch W=WN L=0.1u\n.ENDS\n"
        ".SUBCKT NAND2 A B Y VDD=1\nMP1 Y A VDD VDD pch\nMP2 Y B VDD VDD pch\nMN1 Y A n1 VSS nch\n"
        "MN2 n1 B VSS VSS nch\n+ W=1u\n.ENDS\n",
        "* comments, continuations and directives\n*.global G1\n.subckt TOP p q\n*.pininfo p:I q:O r:B\n"
        "x1 p\n+ q SUB\nm1 p q G1 G1 nmos\n.ends\n.subckt SUB a b\nr1 a b r=2\nj1 a b jfet\n.ends\n.subckt\n.end\n",
    };
    // CRLF line ends, one of them split between two pieces of the line
    // reader (the carriage return is byte 1023 of its line).
    netlists.push_back(".SUBCKT TOP a b\r\nR1 a b 1.5k P=" + std::string(1008, 'x') + "\r\n+y\r\nX1 a b\r\n+ SUB\r\n.ENDS\r\n"
                       ".SUBCKT SUB p q\r\nR1 p q 2k\r\n.ENDS\r\n");
    std::ifstream example("examples/adder2.cdl", std::ios::binary);
    if (example) {
        std::stringstream text;
        text << example.rdbuf();
        netlists.push_back(text.str());
    }
    int n = 0;
    for (const std::string& text : netlists) {
        const std::string in = dir + "/hier" + std::to_string(n) + ".cdl";
        std::ofstream(in, std::ios::binary) << text;
        // The flat netlist of its top cell, written by netunroll.
        try {
            io_NetUnroll netlist;
            netlist.read(in.c_str(), "TOP");
            const char* top = netlist.m_devices->find("ADDER2") ? "ADDER2" : "TOP";
            netlist.write((dir + "/flat" + std::to_string(n) + ".cdl").c_str(), top, "/");
        } catch (kivException* e) {
            std::fprintf(stderr, "%s", e->what());
            delete e;
            return 1;
        }
        ++n;
    }
    return 0;
}
