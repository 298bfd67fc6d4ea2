#pragma once

// One recognised device on its way into the extracted view. A recogniser
// fills it (master cell, kind, instance name, origin, outline text,
// parameters, instance properties, pins) and calls create() once, which
// finds or builds the master, places the instance, lets the Python
// calculation registered for the device name add properties, connects the
// pins and labels the instance with its name.
//
// Ownership: the view and the library are the caller's; the device owns only
// its lists. Threads: create() writes into the database and may call Python;
// it runs on the host's thread (it takes the interpreter lock itself).
//
// extractCalc registers those calculations (g_extractCalcs, drcApi.h);
// the parameterised-cell variants a device's master needs are built by
// extractSubMaster (extractVariant.h).

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "db_Point.h"

namespace cdb {
class cellView;
class inst;
class library;
class net;
} // namespace cdb

class extractedDevice {
public:
    // A parameter or instance property: an int keeps its double twin.
    struct value {
        std::string name;
        bool isInt = false;
        int intValue = 0;
        double doubleValue = 0.0;
    };

    extractedDevice(cdb::cellView* view, cdb::library* lib, const char* master, const char* type,
                    const char* instName, const cdb::Point& origin, const char* outline);

    void param(const char* name, double v);
    void param(const char* name, int v);
    void instProp(const char* name, double v);
    void instProp(const char* name, int v);
    // A name set twice keeps its first position and takes the last value.
    static void set(std::vector<value>& list, const value& v);
    // The parameter's value as a double; 0 when there is none.
    double getParam(const char* name) const;
    // Repeated terminal names are kept.
    void pin(cdb::net* net, const char* name);

    // The placed instance, or null when nothing could be placed.
    cdb::inst* create();

    const std::vector<value>& params() const { return m_params; }
    const std::vector<value>& instProps() const { return m_instProps; }
    const std::vector<std::pair<cdb::net*, std::string>>& pins() const { return m_pins; }

private:
    cdb::inst* placeVariant();
    void runCalculation(cdb::inst* placed);

    cdb::cellView* m_view;
    cdb::library* m_lib;
    std::string m_master;
    std::string m_type;
    std::string m_instName;
    cdb::Point m_origin;
    std::string m_outline;
    std::vector<value> m_params;
    std::vector<value> m_instProps;
    std::vector<std::pair<cdb::net*, std::string>> m_pins;
};

// Registers function as the calculation of deviceName, replacing an earlier
// one; None or null removes the registration.
void extractCalc(const char* deviceName, PyObject* function);

