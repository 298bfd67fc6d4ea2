#include "drcApiSupport.h"

#include <Python.h>

#include "db_Registry.h"
#include "drcApi.h"
#include "geom_Boolean.h"
#include "geom_Net.h"
#include "kiv_exception.h"

void drcPyError(const std::string& text)
{
    if (!Py_IsInitialized())
        return;
    PyGILState_STATE gil = PyGILState_Ensure();
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    PyGILState_Release(gil);
}

bool drcSessionOpen()
{
    if (g_cv && g_workspace)
        return true;
    drcPyError("Missing geomBegin() or invalid cellView!");
    return false;
}

void drcReportException(std::exception_ptr error, int line, const char* file)
{
    try {
        std::rethrow_exception(error);
    } catch (kivException* e) {
        db::error("%s", e->what());
        delete e;
    } catch (const std::exception& e) {
        // Each report ends its line, so that two never run together.
        db::error("System exception: ");
        db::msg("%s\n", e.what());
    } catch (std::exception* e) {
        db::error("System exception: ");
        // Its owner is unknown: it is reported, not freed.
        db::msg("%s\n", e->what());
    } catch (...) {
        db::error("Unknown exception (file: %s line: %d)!\n", file, line);
    }
}

// Depth of open operations, apart from timing, which counts only when on.
static int s_operationDepth = 0;

drcOperation::drcOperation(const char* name, bool usesKeptCheckLayer) : m_timing(name)
{
    if (s_operationDepth++ == 0 && !usesKeptCheckLayer)
        geom_Boolean::dropKeptCheckLayer();
}

drcOperation::~drcOperation()
{
    // Loads make nets for the layers they fill; once the outermost operation
    // is done, those its temporary layers held are unreferenced.
    if (--s_operationDepth == 0)
        geom_Net::collect();
}
