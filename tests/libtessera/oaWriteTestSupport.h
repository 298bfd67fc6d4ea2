#pragma once

// Files for the writer's tests: a private temporary folder per test program,
// the bytes a writer leaves in a file, and the text a call throws.

#include "oaWrite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace oaTest {

using Bytes = std::vector<uint8_t>;

// Removed with everything in it when the test program ends.
struct TempDir {
    std::filesystem::path path;
    TempDir()
        : path(std::filesystem::temp_directory_path() / ("tessera_test_" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline const std::filesystem::path& tempDir()
{
    static const TempDir dir;
    return dir.path;
}

// A fresh path in the temporary folder, named after the running test.
inline std::string tempPath(const std::string& suffix)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + suffix;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return (tempDir() / name).string();
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a writer leaves in a file when fn drives it between open and close.
inline Bytes written(const std::function<void(oaWrite&)>& fn, bool tablesInEnd = false)
{
    const std::string path = tempPath("bytes.oas");
    {
        oaWrite w;
        w.m_tableOffsetsInEnd = tablesInEnd;
        w.oaOpenFile(path.c_str());
        fn(w);
        w.oaCloseFile();
    }
    Bytes b = readFile(path);
    std::filesystem::remove(path);
    return b;
}

// The text fn throws as a string, or "no throw".
inline std::string thrownBy(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::string& s) {
        return s;
    }
    return "no throw";
}

} // namespace oaTest
