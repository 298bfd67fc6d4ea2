// Writes seed texts for the nlp fuzz target: the label texts and netlist
// formats that masters carry, as the database stores them (the text of a
// label, the value of the string property "NLPDeviceFormat").

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const char* texts[] = {
        "CP[@elementNum] [|PLUS:%] [|MINUS:%] [@c:C=%]",
        "[@instName] [@cellName] [@viewName] [@libName] [@modelName]",
        "[@l:L=%:L=?] [@w:W=%\\n] \\n [@flag]",
        "R=[@r]ohm W=[@w:%u]",
        "[|A<0:3>:%] [|B<2>:%:nc] [|C:%] [|X<7:0:2>:%:nc] [|Y<0:3:0>:a%b%c]",
        "\\[[@instName]\\] a\\sb [@mode] [@c:C=%%] [@c:C]",
        "[@w:w=%:w=1.5] [@n:n=%:n=3\\n] [@s:s=%:s=abc]",
        "M[@elementNum] [|D:%] [|G:%] [|S:%] [|B:%] [@modelName] [@l:l=%u] [@w:w=%u]",
    };
    // A bus range whose alternative, once per bit, passes the bound on the
    // text one call makes.
    const std::string wide = "[|Z<0:32767>:%:" + std::string(2000, 'x') + "] [@instName]";
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    all.push_back(wide);
    int n = 0;
    for (const std::string& seed : all) {
        const char* text = seed.c_str();
        const std::string path = std::string(argv[1]) + "/seed" + std::to_string(n++) + ".txt";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fputs(text, f) < 0 || std::fclose(f) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
