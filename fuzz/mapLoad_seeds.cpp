// Writes a seed layer-map file for the mapLoad fuzz target. The system has no
// writer of this format; the lines are made here from the format's own words.

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    FILE* f = std::fopen((std::string(argv[1]) + "/seed.map").c_str(), "w");
    if (!f)
        return 1;
    std::fputs("# layer map\n"
               "M1 NET,PIN 31 0\n"
               "M2 ALL 41 0\n"
               "V1 VIA,LEFPIN,SPNET 51 0\n"
               "M3 LEFOBS,BLOCKAGE 61 2\n"
               "NAME M1/PIN,M2/LEFPIN,M3/NET 131 0\n"
               "DIEAREA ALL 235 0\n",
               f);
    return std::fclose(f) == 0 ? 0 : 1;
}
