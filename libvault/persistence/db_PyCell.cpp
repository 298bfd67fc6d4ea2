#include "db_PyCell.h"

#include <cstring>

#include "db_CellView.h"
#include "db_Properties.h"
#include "db_PyBindings.h"
#include "db_PyRef.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace {

constexpr int maxPCellArgs = 256;

// Finds and (re)loads PCell modules. A cell's name comes from a library, so
// it may name any module: only a plain N.py in a folder of the search path
// that is not the interpreter's own (standard library, site packages) is a
// PCell, and a module of that name that the host loaded from elsewhere is
// never replaced or run again. Runs with the interpreter's builtins.
constexpr const char* s_loaderSource = R"(
import os, sys, site, sysconfig
from importlib import machinery, util

def _interpreter_folders():
    paths = sysconfig.get_paths()
    folders = [paths.get(k) for k in ('stdlib', 'platstdlib', 'purelib', 'platlib')]
    try:
        folders += site.getsitepackages() + [site.getusersitepackages()]
    except Exception:
        pass
    return {os.path.realpath(f) for f in folders if f}

def _inside(path, folders):
    real = os.path.realpath(path or os.getcwd())
    return any(real == f or real.startswith(f + os.sep) for f in folders)

def load(name):
    if not name.isidentifier() or name in sys.builtin_module_names or name in sys.stdlib_module_names:
        raise ImportError(f"{name} is no module name of a cell", name=name)
    folders = _interpreter_folders()
    search = [p for p in sys.path if isinstance(p, str) and not _inside(p, folders)]
    spec = machinery.PathFinder.find_spec(name, search)
    if (spec is None or spec.submodule_search_locations is not None
            or not isinstance(spec.loader, machinery.SourceFileLoader)):
        raise ModuleNotFoundError(f"No PCell module named {name!r} on the search path", name=name)
    module = sys.modules.get(name)
    if module is None:
        module = util.module_from_spec(spec)
        sys.modules[name] = module
        try:
            spec.loader.exec_module(module)
        except BaseException:
            del sys.modules[name]
            raise
        return module
    loaded = getattr(module, '__file__', None)
    if not loaded or os.path.realpath(loaded) != os.path.realpath(spec.origin):
        raise ImportError(f"module {name} of {loaded or 'the host'} is no PCell: not replaced", name=name)
    spec.loader.exec_module(module)
    return module
)";

// The loader function; made once, kept for the life of the interpreter.
PyObject* moduleLoader()
{
    static PyObject* s_load = nullptr;
    if (s_load)
        return s_load;
    pyRef space(PyDict_New());
    if (!space || PyDict_SetItemString(space.get(), "__builtins__", PyEval_GetBuiltins()) < 0)
        return nullptr;
    pyRef done(PyRun_String(s_loaderSource, Py_file_input, space.get(), space.get()));
    if (!done)
        return nullptr;
    PyObject* load = PyDict_GetItemString(space.get(), "load"); // borrowed
    if (!load) {
        PyErr_SetString(PyExc_ImportError, "the PCell module loader is missing");
        return nullptr;
    }
    Py_INCREF(load);
    s_load = load;
    return s_load;
}

// Whether the host has started Python; reported for the PCell when not (a
// process without it, a batch run of the extractor say, would crash in the
// first call).
bool interpreterRunning(const char* pcell)
{
    if (Py_IsInitialized())
        return true;
    db::error("No Python interpreter is running: PCell %s not evaluated!\n", pcell);
    return false;
}

// The PCell's module, read afresh from its file; null with the Python error
// pending when it cannot be (re)loaded.
pyRef reloadModule(const char* name)
{
    pyRef text(PyUnicode_DecodeUTF8(name, Py_ssize_t(std::strlen(name)), "strict"));
    if (!text)
        return pyRef();
    PyObject* load = moduleLoader();
    if (!load)
        return pyRef();
    return pyRef(PyObject_CallOneArg(load, text.get()));
}

// The module's attribute of its own name (borrowed from the module's
// dictionary), or null.
PyObject* functionOf(PyObject* module, const char* name)
{
    PyObject* dict = PyModule_GetDict(module);
    return dict ? PyDict_GetItemString(dict, name) : nullptr;
}

// The function's "args" and "defaults" through inspect.getfullargspec.
// Failures print the Python error and report by these messages (null: print
// only); false then.
struct signatureMessages {
    const char* noInspect;
    const char* noGetfullargspec;
};
bool readSignature(PyObject* function, const char* name, const signatureMessages& msgs, pyRef& args,
                   pyRef& defaults)
{
    pyRef inspect(PyImport_ImportModule("inspect"));
    if (!inspect) {
        pyPrintError();
        db::error("%s", msgs.noInspect);
        return false;
    }
    pyRef getfullargspec(PyObject_GetAttrString(inspect.get(), "getfullargspec"));
    if (!getfullargspec) {
        pyPrintError();
        if (msgs.noGetfullargspec)
            db::error("%s", msgs.noGetfullargspec);
        return false;
    }
    pyRef callArgs(PyTuple_New(1));
    if (!callArgs) {
        pyPrintError();
        db::error("Failed to get argspec for module %s!\n", name);
        return false;
    }
    Py_INCREF(function);
    PyTuple_SetItem(callArgs.get(), 0, function); // steals the new reference
    pyRef spec(PyObject_CallObject(getfullargspec.get(), callArgs.get()));
    if (!spec) {
        pyPrintError();
        db::error("Failed to get argspec for module %s!\n", name);
        return false;
    }
    args = pyRef(PyObject_GetAttrString(spec.get(), "args"));
    if (!args) {
        pyPrintError();
        db::error("Failed to get args for module %s!\n", name);
        return false;
    }
    defaults = pyRef(PyObject_GetAttrString(spec.get(), "defaults"));
    if (!defaults) {
        pyPrintError();
        db::error("Failed to get defaults for module %s!\n", name);
        return false;
    }
    return true;
}

// The name of argument i: the representation of the list item with its
// quotes removed. Names are converted as UTF-8, so names beyond ASCII work.
QString argName(PyObject* args, Py_ssize_t i)
{
    PyObject* item = PyList_Check(args) ? PyList_GetItem(args, i) : nullptr; // borrowed
    pyRef repr(item ? PyObject_Repr(item) : nullptr);
    QString text = pyText(repr.get());
    PyErr_Clear();
    return text.remove(QLatin1Char('\''));
}

Py_ssize_t argCount(PyObject* args) { return PyList_Check(args) ? PyList_Size(args) : 0; }

// The default of the argument at position (borrowed), or null when it has
// none. Python's defaults belong to the last arguments: in f(cv, a, b=2) the
// 2 is b's, and a has none.
PyObject* defaultOf(PyObject* args, PyObject* defaults, Py_ssize_t position)
{
    if (!PyTuple_Check(defaults))
        return nullptr;
    const Py_ssize_t k = position - (argCount(args) - PyTuple_Size(defaults));
    return k >= 0 && k < PyTuple_Size(defaults) ? PyTuple_GetItem(defaults, k) : nullptr;
}

// The parameter names: every argument after the cell view, at most 256.
QStringList parameterNames(PyObject* args)
{
    QStringList names;
    const Py_ssize_t count = argCount(args);
    for (Py_ssize_t i = 0; i + 1 < count && i < maxPCellArgs; ++i)
        names << argName(args, i + 1);
    return names;
}

QString intText(PyObject* value)
{
    pyRef text(PyObject_Str(value));
    return pyText(text.get());
}

// The text of one list element; a nested list (when allowed) is its own
// bracketed, comma-joined elements, one level deep. Other types give nothing.
QString elementText(PyObject* e, bool nestedAllowed)
{
    if (PyBytes_Check(e))
        return QString::fromUtf8(PyBytes_AsString(e), qsizetype(PyBytes_Size(e)));
    if (PyUnicode_Check(e))
        return pyText(e);
    if (PyBool_Check(e))
        return e == Py_True ? QStringLiteral("True") : QStringLiteral("False");
    if (PyLong_Check(e))
        return intText(e);
    if (PyFloat_Check(e))
        return pyFloatText(PyFloat_AsDouble(e));
    if (PyList_Check(e) && nestedAllowed) {
        QStringList inner;
        for (Py_ssize_t i = 0; i < PyList_Size(e); ++i)
            inner << elementText(PyList_GetItem(e, i), false);
        return QLatin1Char('[') + inner.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return QString();
}

// A list default: its choices text and its current value (the first element).
void listText(PyObject* list, bool nestedAllowed, QString& choices, QString& value)
{
    QStringList elements;
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i)
        elements << elementText(PyList_GetItem(list, i), nestedAllowed);
    choices = QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
    value = elements.isEmpty() ? QString() : elements.first();
}

// The low 32 bits of a Python int, as the database's int properties hold.
int int32Of(PyObject* value)
{
    const unsigned long long bits = PyLong_AsUnsignedLongLongMask(value);
    PyErr_Clear();
    return int(uint32_t(bits));
}

void resetProp(cdb::prop& p)
{
    delete[] p.m_name;
    delete[] p.m_callback;
    delete[] p.m_choices;
    if (p.m_type == cdb::pListItem::String || p.m_type == cdb::pListItem::List)
        delete[] p.m_value.s;
    p = cdb::prop();
}

// The keyword argument of a string or list property: its text, or the list of
// coordinate pairs that a bracketed text "[[x,y],...]" stands for. Null after
// an error that fails the evaluation.
pyRef stringArgument(const char* pcell, const char* propName, const char* value)
{
    const QString text = QString::fromUtf8(value ? value : "");
    if (!(text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))) {
        const QByteArray bytes = text.toUtf8();
        pyRef s(PyUnicode_DecodeUTF8(bytes.constData(), bytes.size(), "replace"));
        if (!s)
            pyPrintError();
        return s;
    }
    if (text.count(QLatin1Char('[')) != text.count(QLatin1Char(']'))) {
        db::error("Unmatched brackets in list: %s\n", value);
        return pyRef();
    }
    QString numbers = text;
    numbers.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
    if (numbers.isEmpty()) {
        db::error("No paramList found for %s\n", pcell);
        return pyRef();
    }
    const QStringList fields = numbers.split(QLatin1Char(','), Qt::KeepEmptyParts);
    pyRef points(PyList_New(0));
    if (!points) {
        pyPrintError();
        return pyRef();
    }
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
        pyRef pair(Py_BuildValue("[ii]", fields[i].toInt(), fields[i + 1].toInt()));
        if (!pair || PyList_Append(points.get(), pair.get()) < 0) {
            pyPrintError();
            return pyRef();
        }
    }
    if (fields.size() % 2)
        db::error("Odd number of coordinates for %s\n", propName);
    return points;
}

} // namespace

std::pair<QStringList, cdb::prop*> getPCellArgs(QString& name)
{
    static cdb::prop s_args[maxPCellArgs];
    for (cdb::prop& p : s_args)
        resetProp(p);
    const QByteArray text = name.toUtf8();
    const char* n = text.constData();
    if (!interpreterRunning(n))
        return {};
    pyRef module = reloadModule(n);
    if (!module) {
        pyPrintError();
        db::error("Failed to (re)load PCell %s! Either the file could not be found, or the Python code may "
                  "have errors.\n",
                  n);
        return {};
    }
    PyObject* function = functionOf(module.get(), n);
    if (!function) {
        pyPrintError();
        db::error("Failed to find PCell %s in module %s.py\n", n, n);
        return {};
    }
    if (!PyCallable_Check(function)) {
        pyPrintError();
        db::error("Cannot call function \"%s\"\n", n);
        return {};
    }
    pyRef args, defaults;
    if (!readSignature(function, n, {"Failed to load 'inspect' module! Check your PYTHONPATH!\n", nullptr}, args,
                       defaults))
        return {};

    const QStringList names = parameterNames(args.get());
    for (qsizetype i = 0; i < names.size(); ++i) {
        PyObject* value = defaultOf(args.get(), defaults.get(), i + 1);
        if (!value)
            continue;
        cdb::prop& p = s_args[i];
        p.m_name = kivStrdup(names[i].toUtf8().constData());
        if (PyBytes_Check(value) || PyUnicode_Check(value)) {
            p.m_type = cdb::pListItem::String;
            p.m_value.s = kivStrdup(elementText(value, false).toUtf8().constData());
        } else if (PyBool_Check(value)) {
            p.m_type = cdb::pListItem::Int;
            p.m_value.i = value == Py_True ? 1 : 0;
        } else if (PyLong_Check(value)) {
            p.m_type = cdb::pListItem::Int;
            p.m_value.i = int32Of(value);
        } else if (PyFloat_Check(value)) {
            p.m_type = cdb::pListItem::Double;
            p.m_value.d = PyFloat_AsDouble(value);
        } else if (PyList_Check(value)) {
            QString choices, current;
            listText(value, false, choices, current);
            p.m_type = cdb::pListItem::List;
            p.m_choices = kivStrdup(choices.toUtf8().constData());
            p.m_value.s = kivStrdup(current.toUtf8().constData());
        } else {
            p.m_type = cdb::pListItem::String;
        }
    }
    return {names, s_args};
}

namespace cdb {

bool cellView::dbCreatePCell(const char* name)
{
    if (!name)
        kivThrowComposed("NULL Pointer: ", "PCell name", "db_CellView", __LINE__);
    if (!interpreterRunning(name))
        return true;
    pyRef module = reloadModule(name);
    if (!module) {
        pyPrintError();
        db::error("Failed to (re)load %s.py. Either the file could not be found, or the Python code may have "
                  "errors.\n",
                  name);
        return true;
    }
    PyObject* found = functionOf(module.get(), name);
    if (!found) {
        pyPrintError();
        db::error("Failed to find PCell %s in module %s.py\n", name, name);
        return true;
    }
    Py_INCREF(found);
    pyRef function(found);
    if (!PyCallable_Check(function.get())) {
        // Nothing was drawn: the view is no evaluated cell.
        pyPrintError();
        db::error("Cannot call function \"%s\"\n", name);
        return true;
    }

    // The signature is read once, from the function that is called: loading
    // the module again would run its top level twice and could find another
    // function, or none.
    pyRef args, defaults;
    if (!readSignature(function.get(), name,
                       {"Failed to load 'inspect' module! Check your PYTHONPATH!\n",
                        "Failed to load 'getfullargspec' function! Check your PYTHONPATH!\n"},
                       args, defaults))
        return true;
    const QStringList names = parameterNames(args.get());
    pyRef kwargs(PyDict_New());
    if (!kwargs) {
        pyPrintError();
        return true;
    }
    for (const pListItem* p = dbGetPropList(); p; p = p->m_next) {
        if (!p->m_name || !names.contains(QString::fromUtf8(p->m_name)))
            continue;
        pyRef value;
        switch (p->m_type) {
        case pListItem::Bool:
            value = pyRef(PyBool_FromLong(p->m_value.b));
            break;
        case pListItem::Int:
            value = pyRef(PyLong_FromLong(p->m_value.i));
            break;
        case pListItem::Double:
            value = pyRef(PyFloat_FromDouble(p->m_value.d));
            break;
        case pListItem::String:
        case pListItem::List:
            value = stringArgument(name, p->m_name, p->m_value.s);
            if (!value)
                return true;
            break;
        default:
            continue;
        }
        if (!value || PyDict_SetItemString(kwargs.get(), p->m_name, value.get()) < 0) {
            pyPrintError();
            return true;
        }
    }

    pyRef wrapper(pyWrapCellView(this));
    if (!wrapper) {
        pyPrintError();
        db::error("Failed to convert cellView* to PyObject* !\n");
        return true;
    }
    pyRef positional(Py_BuildValue("(O)", wrapper.get()));
    if (!positional) {
        pyPrintError();
        db::error("Failed to build value for cellView* !\n");
        return true;
    }
    pyRef result(PyObject_Call(function.get(), positional.get(), kwargs.get()));
    if (!result) {
        pyPrintError();
        db::error("Pcell code evaluation failed!\n");
        return true;
    }

    const bool variant = m_flags & flagVariant;
    const Py_ssize_t count = argCount(args.get());
    for (Py_ssize_t i = 0; i + 1 < count; ++i) {
        PyObject* value = defaultOf(args.get(), defaults.get(), i + 1);
        if (!value)
            continue;
        const QByteArray argument = argName(args.get(), i + 1).toUtf8();
        const char* n = argument.constData();
        // A variant keeps the values it was made for.
        if (variant && dbFindPropType(n) != pListItem::NotFound)
            continue;
        if (PyBytes_Check(value) || PyUnicode_Check(value)) {
            dbAddProp(n, elementText(value, false).toUtf8().constData());
        } else if (PyBool_Check(value)) {
            dbAddProp(n, value == Py_True);
        } else if (PyLong_Check(value)) {
            dbAddProp(n, int32Of(value));
        } else if (PyFloat_Check(value)) {
            dbAddProp(n, PyFloat_AsDouble(value));
        } else if (PyList_Check(value)) {
            QString choices, current;
            listText(value, true, choices, current);
            dbAddProp(n, current.toUtf8().constData(), choices.toUtf8().constData());
        }
    }

    m_flags &= uint8_t(~flagBoxStale);
    update(true);
    return false;
}

} // namespace cdb
