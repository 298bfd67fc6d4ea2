/*
 * Gives each technology file test a new library, a temporary folder and a message log. Text passes
 * through real files: load writes it to "in.tf" and has the technology read it, and read returns a
 * file's bytes for comparison.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "db_Library.h"
#include "db_Techfile.h"
#include "db_testlog.h"

// A fresh library with its technology, a scratch folder and the messages of
// the test, for the technology file readers and writer.
struct techTextTest : ::testing::Test {
    // Members are built in this order: the log exists before the library, and lib must precede
    // tech, which is taken from it.
    messageLog log;
    QTemporaryDir dir;
    cdb::library* lib = new cdb::library("techtextlib");
    cdb::techFile* tech = lib->tech();

    ~techTextTest() override { db::deleteLib(lib); }

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    std::string write(const char* name, const std::string& text) const
    {
        std::string p = path(name);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool load(const std::string& text, bool merge = false, bool verbose = false)
    {
        // Every load overwrites the same file, so only the latest text remains on disk.
        return tech->techLoad(write("in.tf", text).c_str(), merge, verbose);
    }

    short layer(const char* name, const char* purpose = "drawing")
    {
        return tech->getLayerNum(name, purpose, false);
    }

    bool logged(const std::string& text) const { return log.all().find(text) != std::string::npos; }
};
