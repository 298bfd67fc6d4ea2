// Python calculations of extracted devices: a callable registered per device
// name receives a dict of the device's values and its instance name, and
// may return a dict of further instance properties. A function that fails or
// returns something else is reported once and unregistered.
//
// Every call and every reference change takes the interpreter lock
// (PyGILState), so it does not matter which thread holds it or whether the
// host released it while extraction runs.

#include <Python.h>

#include <climits>
#include <cstring>
#include <string>

#include "db_Inst.h"
#include "db_PyBindings.h"
#include "db_Registry.h"
#include "drcApi.h"
#include "extractedDevice.h"

namespace {

// Holds the interpreter lock for a scope.
class pyLock {
public:
    pyLock() : m_state(PyGILState_Ensure()) {}
    ~pyLock() { PyGILState_Release(m_state); }
    pyLock(const pyLock&) = delete;
    pyLock& operator=(const pyLock&) = delete;

private:
    PyGILState_STATE m_state;
};

// Removes the registration of name, releasing its reference (lock held).
void unregister(const std::string& name)
{
    auto it = g_extractCalcs.find(name);
    if (it == g_extractCalcs.end())
        return;
    PyObject* function = it->second;
    g_extractCalcs.erase(it);
    Py_XDECREF(function);
}

PyObject* numberOf(const extractedDevice::value& v)
{
    return v.isInt ? PyLong_FromLong(v.intValue) : PyFloat_FromDouble(v.doubleValue);
}

// The argument dict: parameters, then instance properties (a name in both
// ends with the instance property's value), then "instName". Null with the
// Python error pending when it cannot be built.
PyObject* argumentsOf(const extractedDevice& device, const char* instName)
{
    PyObject* dict = PyDict_New();
    if (!dict)
        return nullptr;
    for (const auto* list : {&device.params(), &device.instProps()}) {
        for (const extractedDevice::value& v : *list) {
            PyObject* number = numberOf(v);
            const bool ok = number && PyDict_SetItemString(dict, v.name.c_str(), number) == 0;
            Py_XDECREF(number);
            if (!ok) {
                Py_DECREF(dict);
                return nullptr;
            }
        }
    }
    PyObject* name = PyUnicode_DecodeLatin1(instName, Py_ssize_t(std::strlen(instName)), nullptr);
    const bool ok = name && PyDict_SetItemString(dict, "instName", name) == 0;
    Py_XDECREF(name);
    if (!ok) {
        Py_DECREF(dict);
        return nullptr;
    }
    return dict;
}

// Puts one returned item on the instance; false, after the error, for an
// item that cannot be stored.
bool storeItem(cdb::inst* placed, const std::string& master, PyObject* key, PyObject* value)
{
    const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
    if (!name) {
        PyErr_Clear();
        db::error("extractCalc: %s returned a property name that is not a string\n", master.c_str());
        return false;
    }
    if (value == Py_True || value == Py_False) {
        placed->dbAddProp(name, value == Py_True, true);
        return true;
    }
    if (PyLong_Check(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow && !(n == -1 && PyErr_Occurred()) && n >= INT_MIN && n <= INT_MAX) {
            placed->dbAddProp(name, int(n), true);
            return true;
        }
        PyErr_Clear();
        // Cutting it to 32 bits would store another number.
        const double d = PyLong_AsDouble(value);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            db::error("extractCalc: %s returned property %s of unsupported type\n", master.c_str(), name);
            return false;
        }
        db::warn("extractCalc: %s returned property %s beyond 32 bits; it is stored as a double\n",
                 master.c_str(), name);
        placed->dbAddProp(name, d, true);
        return true;
    }
    if (PyFloat_Check(value)) {
        placed->dbAddProp(name, PyFloat_AsDouble(value), true);
        return true;
    }
    if (PyUnicode_Check(value)) {
        if (const char* text = PyUnicode_AsUTF8(value)) {
            placed->dbAddProp(name, text, true);
            return true;
        }
        PyErr_Clear();
    }
    db::error("extractCalc: %s returned property %s of unsupported type\n", master.c_str(), name);
    return false;
}

} // namespace

void extractCalc(const char* deviceName, PyObject* function)
{
    if (!deviceName || !Py_IsInitialized())
        return;
    pyLock lock;
    unregister(deviceName);
    if (!function || function == Py_None)
        return;
    if (!PyCallable_Check(function)) {
        db::error("extractCalc: the function for %s is not callable\n", deviceName);
        return;
    }
    Py_INCREF(function);
    g_extractCalcs[deviceName] = function;
}

void extractedDevice::runCalculation(cdb::inst* placed)
{
    if (g_extractCalcs.empty() || !Py_IsInitialized())
        return;
    pyLock lock;
    auto it = g_extractCalcs.find(m_master);
    if (it == g_extractCalcs.end())
        return;
    // The function may unregister itself while it runs.
    PyObject* function = it->second;
    Py_INCREF(function);
    const char* instName = placed->name() ? placed->name() : "";
    PyObject* arguments = argumentsOf(*this, instName);
    PyObject* result = arguments ? PyObject_CallOneArg(function, arguments) : nullptr;
    if (!result) {
        // Not PyErr_Print: a calculation raising SystemExit would end the host.
        pyPrintError();
        db::error("extractCalc: the function for %s failed for %s\n", m_master.c_str(), instName);
        unregister(m_master);
    } else if (result == Py_None) {
        // Nothing to add; the registration stays.
    } else if (PyDict_Check(result)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(result, &pos, &key, &value)) {
            if (!storeItem(placed, m_master, key, value)) {
                unregister(m_master);
                break;
            }
        }
    } else {
        db::error("extractCalc: the function for %s should return a dict\n", m_master.c_str());
        unregister(m_master);
    }
    Py_XDECREF(result);
    Py_XDECREF(arguments);
    Py_DECREF(function);
}
