#pragma once

#include <string>

// The embedding host of the tests: the part of a host application that the
// database's Python code relies on, and no more.
//
// start() brings the interpreter up once per process (later calls return at
// once): the bindings module torvo_cv (the cell view as a proxy class, type
// table "ui") is built in and, unless asked otherwise, imported so that its
// type table is published; db::pyGlobals becomes __main__.__dict__; a
// temporary module folder, removed at exit, leads sys.path; bytecode is not
// cached, so a module rewritten within one second is read afresh; what the
// interpreter prints to sys.stderr (tracebacks of PyErr_Print) is collected;
// and when the host has installed no message callbacks, callbacks that
// collect the database's messages are installed.
//
// The interpreter is never finalised: the database keeps Python objects for
// the life of the process, as in a real host. Call everything from the
// thread that started it (it keeps the interpreter lock).
namespace pyhost {

void start(bool withBindings = true);
bool started();

// The module folder on sys.path.
const std::string& moduleDir();
// Writes <name>.py into the module folder, replacing an earlier one, and
// makes the import system see it.
void writeModule(const std::string& name, const std::string& source);

// Runs statements in __main__; false, with the traceback collected, on a
// Python error.
bool run(const std::string& statements);

// What the interpreter wrote to sys.stderr since the last call.
std::string takeStderr();
// The database messages collected by the harness's own callbacks since the
// last call (empty while a test installs its own).
std::string takeMessages();

} // namespace pyhost
