#pragma once

// Qt's "slots" keyword macro would break a member of that name in Python's
// headers.
#pragma push_macro("slots")
#undef slots
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#pragma pop_macro("slots")

#include <QLocale>
#include <QString>

#include <utility>

// An owned Python reference, released when it goes.
class pyRef {
public:
    pyRef() = default;
    explicit pyRef(PyObject* owned) : m_obj(owned) {}
    ~pyRef() { Py_XDECREF(m_obj); }
    pyRef(const pyRef&) = delete;
    pyRef& operator=(const pyRef&) = delete;
    pyRef(pyRef&& other) noexcept : m_obj(other.m_obj) { other.m_obj = nullptr; }
    pyRef& operator=(pyRef&& other) noexcept
    {
        std::swap(m_obj, other.m_obj);
        return *this;
    }

    PyObject* get() const { return m_obj; }
    explicit operator bool() const { return m_obj != nullptr; }

private:
    PyObject* m_obj = nullptr;
};

// A Python str as text (empty for anything else).
inline QString pyText(PyObject* str)
{
    Py_ssize_t size = 0;
    const char* utf8 = str && PyUnicode_Check(str) ? PyUnicode_AsUTF8AndSize(str, &size) : nullptr;
    if (!utf8) {
        PyErr_Clear();
        return QString();
    }
    return QString::fromUtf8(utf8, qsizetype(size));
}

// A float in the shortest general form that reads back to the same value.
inline QString pyFloatText(double d) { return QString::number(d, 'g', QLocale::FloatingPointShortest); }
