/*
 * Embeds one Python interpreter in the test process and gathers its output in memory. start() does
 * the whole setup in a fixed order: built-in modules are registered, the interpreter is
 * initialised, the module folder is made, and only then does run() execute the Python part of the
 * setup. Tracebacks travel from PyErr_Print through a replacement sys.stderr into one string, and
 * database messages go through callbacks into another; each take function empties its own.
 * writeModule() starts the host itself, whereas run() needs db::pyGlobals to be set already.
 */
#include "pyHost.h"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "db_Registry.h"

// The built-in bindings module, made by swig from torvo_cv.i.
extern "C" PyObject* PyInit__torvo_cv();

namespace pyhost {
namespace {

bool s_started = false;
std::string s_moduleDir;
std::string s_stderr;
std::string s_messages;

void collectMessage(const char* text) { s_messages += text; }

// sys.stderr of the embedded interpreter: a writer whose text lands in
// s_stderr, so that tests can see what PyErr_Print printed.
PyObject* stderrWrite(PyObject*, PyObject* args)
{
    // The "s" format lends a pointer into the Python string, so it is copied here and never freed.
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s", &text))
        return nullptr;
    s_stderr += text;
    return PyLong_FromSize_t(std::char_traits<char>::length(text));
}
// PyErr_Print flushes sys.stderr after writing, so the replacement needs this method although
// nothing is buffered.
PyObject* stderrFlush(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyMethodDef s_stderrMethods[] = {
    {"write", stderrWrite, METH_VARARGS, nullptr},
    {"flush", stderrFlush, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyModuleDef s_stderrModule = {PyModuleDef_HEAD_INIT, "torvo_pyhost_stderr", nullptr, -1, s_stderrMethods,
                              nullptr, nullptr, nullptr, nullptr};
PyObject* initStderrModule() { return PyModule_Create(&s_stderrModule); }

void removeModuleDir()
{
    // The error_code overload reports failure without throwing; an exception leaving an exit
    // handler would terminate the process.
    std::error_code ec;
    if (!s_moduleDir.empty())
        std::filesystem::remove_all(s_moduleDir, ec);
}

[[noreturn]] void fail(const std::string& what)
{
    // Printing also clears the pending Python error, so it doesn't leak into later calls.
    if (PyErr_Occurred())
        PyErr_Print();
    throw std::runtime_error("python test host: " + what);
}

// Builds a single-quoted Python literal: it's becomes 'it\'s', and a\b becomes 'a\\b'. Line breaks
// pass through unescaped, so the text must have none.
std::string pyLiteral(const std::string& text)
{
    std::string q = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'')
            q += '\\';
        q += c;
    }
    return q + "'";
}

} // namespace

bool started() { return s_started; }

void start(bool withBindings)
{
    if (s_started)
        return;
    // The table of built-in modules can only be extended before the interpreter is initialised.
    if (PyImport_AppendInittab("_torvo_cv", PyInit__torvo_cv) < 0 ||
        PyImport_AppendInittab("torvo_pyhost_stderr", initStderrModule) < 0)
        throw std::runtime_error("python test host: cannot register the built-in modules");

    PyConfig config;
    // The isolated configuration ignores PYTHON* environment variables and the user's site folder,
    // so the developer's settings don't affect the tests.
    PyConfig_InitIsolatedConfig(&config);
    config.write_bytecode = 0;
    config.install_signal_handlers = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status))
        throw std::runtime_error("python test host: the interpreter did not start");
    s_started = true;

    std::string pattern = (std::filesystem::temp_directory_path() / "torvo-py-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("python test host: no temporary module folder");
    s_moduleDir = pattern;
    std::atexit(removeModuleDir);

    PyObject* mainModule = PyImport_AddModule("__main__"); // borrowed
    if (!mainModule)
        fail("no __main__");
    // Must be set before the first run(), which executes in this dictionary.
    db::pyGlobals = PyModule_GetDict(mainModule); // borrowed, lives with __main__

    // Both folders are inserted at index 0, so the one inserted last, the module folder, is
    // searched first. The importlib name bound here is what writeModule() uses later.
    std::string setup = "import sys, importlib\n"
                        "import torvo_pyhost_stderr\n"
                        "sys.stderr = torvo_pyhost_stderr\n"
                        "sys.dont_write_bytecode = True\n"
                        "sys.path.insert(0, " +
                        pyLiteral(TORVO_PYHOST_BINDINGS_DIR) +
                        ")\n"
                        "sys.path.insert(0, " +
                        pyLiteral(s_moduleDir) + ")\n";
    if (withBindings)
        setup += "import torvo_cv\n";
    if (!run(setup))
        throw std::runtime_error("python test host: setup failed: " + takeStderr());

    if (!db::m_log)
        db::m_log = collectMessage;
    if (!db::m_logNoPrompt)
        db::m_logNoPrompt = collectMessage;
}

const std::string& moduleDir() { return s_moduleDir; }

void writeModule(const std::string& name, const std::string& source)
{
    start();
    std::filesystem::path file = std::filesystem::path(s_moduleDir) / (name + ".py");
    {
        // The inner scope closes the file, flushing it, before Python is told to look again.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out)
            throw std::runtime_error("python test host: cannot write " + file.string());
    }
    // The path finder caches folder listings by modification time, which a
    // file written within the same tick would not change.
    if (!run("importlib.invalidate_caches()"))
        throw std::runtime_error("python test host: " + takeStderr());
}

bool run(const std::string& statements)
{
    // Using one dictionary for globals and locals makes names persist between calls, as at module
    // level.
    PyObject* result = PyRun_String(statements.c_str(), Py_file_input, db::pyGlobals, db::pyGlobals);
    if (!result) {
        // On SystemExit this call ends the process, so statements must not let sys.exit() escape.
        PyErr_Print();
        return false;
    }
    Py_DECREF(result);
    return true;
}

std::string takeStderr()
{
    std::string text;
    text.swap(s_stderr);
    return text;
}

std::string takeMessages()
{
    std::string text;
    text.swap(s_messages);
    return text;
}

} // namespace pyhost

// The interpreter is never finalised, so the leak checker at exit would list
// everything it holds; what it allocates is its own business.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3\n";
}
