#pragma once

// A small design for the router tests: a library whose technology has the
// routing layers named here, a top cell view with a boundary, and helpers
// for masters, instances and pins. Messages are collected while it lives.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_View.h"

#include "../../examples/compass_design.h"
#include "../libvault/db_testlog.h"

// Runs one disabled test of this program in a verbose child process, which
// writes its messages to the file named by GR_CHILD_LOG. Returns the child's
// exit status (-1 when it did not exit) and sets text to the file's content.
inline int grRunVerboseChild(const std::string& test, std::string& text)
{
    char path[] = "/tmp/grchildXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    close(fd);
    // The child runs its one test whatever shard of the tests this process runs.
    const std::string cmd = std::string("env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TORVO_ROUTE_VERBOSE=1 "
                                        "GR_CHILD_LOG='") +
                            path + "' /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_also_run_disabled_tests --gtest_filter=" + test + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    std::remove(path);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class grDesign : public ::testing::Test {
protected:
    ~grDesign() override { db::deleteLib(lib); }

    cdb::techFile* tech() { return lib->tech(); }

    // A "net" routing layer at number, with direction, pitch, offset, width
    // and spacing.
    short layer(short number, const char* name, db_RouteDir dir, int pitch, int offset = 0, int width = 40,
                int spacing = 60)
    {
        cdb::techFile* t = tech();
        t->setLayerName(number, name);
        t->setLayerPurpose(number, "net");
        t->layerTable(number).m_defined = true;
        t->setLayerType(number, ROUTING);
        t->setLayerDir(number, dir);
        t->setLayerPitch(number, pitch);
        t->setLayerOffset(number, offset);
        t->setLayerWidth(number, width);
        t->setLayerSpacing(number, spacing);
        return number;
    }

    cdb::cellView* cellView(const char* cellName) { return compassExample::newCellView(lib, cellName); }

    // The top cell view with a boundary box.
    cdb::cellView* top(const cdb::Rect& boundary)
    {
        cdb::cellView* cv = cellView("top");
        cv->dbCreateRect(boundary, cdb::cellView::boundaryLayer, false);
        cv->update(false);
        return cv;
    }

    messageLog log;
    cdb::library* lib = new cdb::library("grlib");
};
