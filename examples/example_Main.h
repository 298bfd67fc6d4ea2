#pragma once

// The frame of an example program: the application, the database registry
// with its log on standard output, and one library in memory that run fills;
// an exception from the database or a standard one (memory running out, a
// thread the system refuses) becomes a message and exit status 1, after the
// output so far has been written.

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "db_Library.h"
#include "db_Registry.h"
#include "kiv_exception.h"

namespace example {

template <class Run>
int runInLibrary(int argc, char** argv, const char* program, Run run)
{
    QCoreApplication app(argc, argv);
    db registry;
    db::setLog([](const char* text) { std::fputs(text, stdout); });
    auto* lib = new cdb::library("example");
    int rc = 1;
    try {
        rc = run(lib);
    } catch (kivException* e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s", program, e->what());
        delete e;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: failed: %s\n", program, e.what());
    }
    db::deleteLib(lib);
    return rc;
}

} // namespace example
