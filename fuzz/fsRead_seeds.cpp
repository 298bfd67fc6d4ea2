// Writes seeds for fsRead_fuzz into the folder given as argument: list files
// followed (after a zero byte) by panel files from the solver's own writer.

#include "fs_Problem.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fsRead_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto quad = [](int c, double x, double y, double z, double s) {
        fs_Panel p;
        p.conductor = c;
        p.v[0] = {x, y, z}, p.v[1] = {x + s, y, z}, p.v[2] = {x + s, y + s, z}, p.v[3] = {x, y + s, z};
        return p;
    };
    std::vector<fs_Panel> plate, box, tri;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            plate.push_back(quad(0, i * 0.25e-6, j * 0.25e-6, 1e-6, 0.25e-6));
    for (int k = 0; k < 6; ++k) {
        fs_Panel p = quad(1, 0, 0, 0, 1e-6);
        for (auto& v : p.v) {
            double a[3] = {v.x, v.y, 0};
            int axis = k / 2;
            double plane = (k % 2) * 1e-6;
            // Faces of the unit cube: the square rotated onto each face.
            fs_Vec w{a[0], a[1], plane};
            v = axis == 0 ? fs_Vec{w.x, w.y, w.z} : axis == 1 ? fs_Vec{w.z, w.x, w.y} : fs_Vec{w.y, w.z, w.x};
        }
        box.push_back(p);
    }
    fs_Panel t;
    t.corners = 3;
    t.v[0] = {0, 0, 0}, t.v[1] = {1e-6, 0, 0}, t.v[2] = {0, 1e-6, 0};
    tri.push_back(t);
    const std::string list = "* CellView top\nC file0.dat 3.9 0.0 0.0 0.0\n";
    const std::string list2 = "* CellView top\nC file0.dat 3.9 0.0 0.0 0.0\nC file0.dat 3.9 2e-6 0.0 0.0\n";
    const std::string seeds[] = {
        list + '\0' + fs_writePanels("0 substrate net 0", plate),
        list2 + '\0' + fs_writePanels("0 net A", box),
        list + '\0' + fs_writePanels("0 net 3", tri) + "* comment\n\n",
    };
    int n = 0;
    for (const std::string& s : seeds)
        std::ofstream(dir + "/seed" + std::to_string(n++) + ".fs", std::ios::binary) << s;
    return 0;
}
