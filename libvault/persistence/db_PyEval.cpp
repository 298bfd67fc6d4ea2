#include "db_CellView.h"
#include "db_PyBindings.h"
#include "db_PyCell.h"
#include "db_PyRef.h"
#include "db_Registry.h"

namespace {

const QString failed = QStringLiteral("pyEvalString failed");

} // namespace

QString pyEvalString(const char* expression)
{
    if (!expression || !Py_IsInitialized() || !db::pyGlobals || !PyDict_Check(db::pyGlobals))
        return failed;
    if (!db::pyLocals && !(db::pyLocals = PyDict_New())) {
        pyPrintError();
        return failed;
    }
    pyRef cellView(pyWrapCellView(db::m_CellView));
    if (!cellView || PyDict_SetItemString(db::pyLocals, "pyCellView", cellView.get()) < 0) {
        pyPrintError();
        db::error("pyEvalString: Failed to convert cellView* to PyObject* !\n");
        return QString();
    }
    // Evaluated as one expression: label and property texts come from files
    // and must not run statements or rebind the host's names. An assignment
    // expression ("(name := 1)") still binds into the locals it is given, so
    // it gets a copy of the host's.
    pyRef locals(PyDict_Copy(db::pyLocals));
    if (!locals) {
        pyPrintError();
        return failed;
    }
    pyRef value(PyRun_StringFlags(expression, Py_eval_input, db::pyGlobals, locals.get(), nullptr));
    if (!value) {
        pyPrintError();
        return failed;
    }
    PyObject* v = value.get();
    if (PyBool_Check(v))
        return v == Py_True ? QStringLiteral("True") : QStringLiteral("False");
    if (PyLong_Check(v)) {
        pyRef text(PyObject_Str(v));
        if (!text) {
            // Beyond the interpreter's limit of digits for a conversion.
            pyPrintError();
            return failed;
        }
        return pyText(text.get());
    }
    if (PyFloat_Check(v))
        return pyFloatText(PyFloat_AsDouble(v));
    if (PyBytes_Check(v))
        return QString::fromUtf8(PyBytes_AsString(v), qsizetype(PyBytes_Size(v)));
    if (PyUnicode_Check(v))
        return pyText(v);
    return failed;
}
