// Seeds for the pin-label file reader: files as a layout tool writes them,
// with comments, blank lines, extra fields and lines to report.
//   pinText_seeds <folder>

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const char* seeds[] = {
        "# pins of top\nVDD 0.5 0.5\nVSS 2.5 0.5\n",
        "\n \t\nA 1 2 extra\nB -1.5e3 +2\n#C 1 1\n",
        "short 1\nbad x y\nok 1.25 3.75\r\n",
    };
    int i = 0;
    for (const char* text : seeds) {
        QFile f(QString::fromLocal8Bit(argv[1]) + QString("/pins%1.txt").arg(i++));
        if (!f.open(QIODevice::WriteOnly) || f.write(text) < 0)
            return 1;
    }
    return 0;
}
