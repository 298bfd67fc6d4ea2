// Seeds for the reader of the field solver's printed matrix: the solver's
// own formatter over matrices of one to four conductors in several units,
// with the lines the solver prints around them, and a factor in the sixth
// word.
//   parseCapMatrix_seeds <folder>

#include <QFile>

#include <cstdio>
#include <string>
#include <vector>

#include "fs_Problem.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::vector<std::string> seeds;
    const double scales[] = {1e-18, 1e-15, 1e-12, 1e-3};
    for (int n = 1; n <= 4; ++n) {
        for (double scale : scales) {
            const size_t size = static_cast<size_t>(n);
            std::vector<std::vector<double>> m(size, std::vector<double>(size));
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    m[size_t(i)][size_t(j)] = (i == j ? 10.0 * n : -1.0 - i - j) * scale;
            seeds.push_back("Running the solver\n" + fs_formatMatrix(m) + "done\n");
        }
    }
    seeds.push_back("CAPACITANCE MATRIX, in units of 1e-15 F\nGROUP1 1 10 -2\nGROUP2 2 -2 8\n");
    seeds.push_back("CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\nGROUP2 2 -2 8\nGROUP3 3 1 1\n");
    int i = 0;
    for (const std::string& text : seeds) {
        QFile f(QString::fromLocal8Bit(argv[1]) + QString("/matrix%1.txt").arg(i++));
        if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) < 0)
            return 1;
    }
    return 0;
}
