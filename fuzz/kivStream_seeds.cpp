// Writes compressed seed files for kivStream_fuzz into the folder given as
// argument, made by our stream writer: gzip members alone and concatenated,
// an empty member, and raw deflate streams.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kiv_exception.h"
#include "kiv_stream.h"

namespace {

// The compression form is chosen before the first byte is written. The writer lives only for this
// call, so main can read the finished file back afterwards.
void writeWith(const std::string& path, bool gzip, const std::string& bytes)
{
    kivStreamWriter w(path.c_str(), 'w');
    if (gzip)
        w.gzip(true);
    else
        w.deflate(true);
    w.write(bytes.data(), int(bytes.size()));
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivStream_seeds <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "line " + std::to_string(i) + "\twith a tab\r\n";
    std::string binary;
    // 7919 is odd, so the low byte takes all 256 values before repeating: 0, 239, 222 and so on.
    // The data thus holds zero bytes and line ends at scattered places.
    for (int i = 0; i < 3000; ++i)
        binary += char((i * 7919) & 0xff);
    try {
        writeWith(dir + "/lines.gz", true, lines);
        writeWith(dir + "/binary.gz", true, binary);
        writeWith(dir + "/empty.gz", true, "");
        writeWith(dir + "/lines.raw", false, lines);
        writeWith(dir + "/short.raw", false, "abc\n");
        // The gzip format allows members to follow one another, so plain joining gives a valid
        // file. The empty member sits in the middle, so a reader has to go on past a member that
        // yields no bytes. The three parts must already have been written.
        std::ofstream(dir + "/members.gz", std::ios::binary)
            << readFile(dir + "/lines.gz") + readFile(dir + "/empty.gz") + readFile(dir + "/binary.gz");
    } catch (kivException* e) {
        // The exception arrives as a pointer this handler must delete, so its text is printed
        // first.
        std::fprintf(stderr, "%s", e->what());
        delete e;
        return 1;
    }
    return 0;
}
