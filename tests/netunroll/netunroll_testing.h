#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "netunroll.h"

// Temporary netlist files and a netlist object read from them, with what the
// reader printed.
class netlistFiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& path : m_paths)
            std::filesystem::remove(path);
    }

    // A fresh file name in the temporary folder, removed with the fixture.
    std::string path(const std::string& suffix = ".cdl")
    {
        std::string p = (std::filesystem::temp_directory_path() /
                         ("netunroll_test_" + std::to_string(::getpid()) + "_" +
                          std::to_string(m_paths.size()) + suffix))
                            .string();
        m_paths.push_back(p);
        return p;
    }

    std::string file(const std::string& text)
    {
        std::string p = path();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    static std::string contents(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Reads text into a new netlist; `printed` receives the reader's output.
    std::unique_ptr<io_NetUnroll> read(const std::string& text, std::string* printed = nullptr)
    {
        auto netlist = std::make_unique<io_NetUnroll>();
        std::string p = file(text);
        ::testing::internal::CaptureStdout();
        netlist->read(p.c_str(), "TOP");
        std::string out = ::testing::internal::GetCapturedStdout();
        if (printed)
            *printed = out;
        return netlist;
    }

    // Reads text and writes topCell flat; the flat file's text, or "<false>"
    // when write returned false. `printed` receives everything printed.
    std::string flatten(const std::string& text, const char* topCell = "TOP", const char* delim = "/",
                        std::string* printed = nullptr)
    {
        std::string out = path();
        std::string log;
        auto netlist = read(text, &log);
        ::testing::internal::CaptureStdout();
        bool written = netlist->write(out.c_str(), topCell, delim);
        netlist.reset();
        log += ::testing::internal::GetCapturedStdout();
        if (printed)
            *printed = log;
        return written ? contents(out) : "<false>";
    }

    std::vector<std::string> m_paths;
};

// The body of a flat file: its lines after the header's "*" line, without ".ENDS".
inline std::vector<std::string> bodyLines(const std::string& flat)
{
    std::vector<std::string> lines;
    std::istringstream in(flat);
    std::string line;
    int stars = 0;
    while (std::getline(in, line)) {
        if (stars < 2) {
            stars += line == "*";
            continue;
        }
        if (line != ".ENDS")
            lines.push_back(line);
    }
    return lines;
}
