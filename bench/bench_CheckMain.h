#pragma once

// What the rule-check and extraction benchmark programs share: one spill
// directory for the engine's files (removed at exit), a log that says
// nothing, spill files registered with the session, and the program frame.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "db_Registry.h"
#include "drcApi.h"
#include "drcEdgeFile.h"

namespace bench {

inline QTemporaryDir& spillDir()
{
    static QTemporaryDir dir;
    return dir;
}

inline void quiet(const char*) {}

// A polygon spill file under a fresh name, in the session's list.
inline drcEdgeFile* newSpillFile()
{
    auto* file = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(file);
    return file;
}

// main of such a program: the application, the database registry with its
// messages going to log, the engine's files in spillDir(), then the
// benchmarks the command line selects.
inline int runCheckBenchmarks(int argc, char** argv, db::logCallback log = quiet)
{
    QCoreApplication app(argc, argv);
    db registry;
    db::setLog(log);
    db::setLogNoPrompt(log);
    qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spillDir().path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
