#include "extractedDevice.h"

#include <QString>

#include <cstdio>
#include <cstring>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Names.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "db_Rect.h"
#include "db_Registry.h"
#include "extractVariant.h"

namespace {

// Layer "text", where instance names are written.
constexpr short kTextLayer = 4086;

std::string textOf(const char* s)
{
    return s ? s : "";
}

extractedDevice::value intValue(const char* name, int v)
{
    return {textOf(name), true, v, double(v)};
}

extractedDevice::value doubleValue(const char* name, double v)
{
    return {textOf(name), false, 0, v};
}

void copyValues(cdb::dbObj* target, const std::vector<extractedDevice::value>& values)
{
    for (const extractedDevice::value& v : values) {
        if (v.isInt)
            target->dbAddProp(v.name.c_str(), v.intValue, true);
        else
            target->dbAddProp(v.name.c_str(), v.doubleValue, true);
    }
}

// The centre of the instance's box, rounded towards zero; the origin when
// its master has no box yet (an empty master's box would put the name
// anywhere).
cdb::Point labelPoint(const cdb::inst* placed)
{
    if (const cdb::cellView* master = placed->master())
        if (master->bBox().isEmpty())
            return placed->origin();
    const cdb::Rect box = placed->bBox();
    // In 64 bits: a box wider than half the plane must not wrap.
    return cdb::Point(int(box.x1 + ((long long)box.x2 - box.x1) / 2),
                      int(box.y1 + ((long long)box.y2 - box.y1) / 2));
}

} // namespace

extractedDevice::extractedDevice(cdb::cellView* view, cdb::library* lib, const char* master, const char* type,
                                 const char* instName, const cdb::Point& origin, const char* outline)
    : m_view(view), m_lib(lib), m_master(textOf(master)), m_type(textOf(type)), m_instName(textOf(instName)),
      m_origin(origin), m_outline(textOf(outline))
{
}

void extractedDevice::set(std::vector<value>& list, const value& v)
{
    for (value& entry : list) {
        if (entry.name == v.name) {
            entry = v;
            return;
        }
    }
    list.push_back(v);
}

void extractedDevice::param(const char* name, double v)
{
    set(m_params, doubleValue(name, v));
}

void extractedDevice::param(const char* name, int v)
{
    set(m_params, intValue(name, v));
}

void extractedDevice::instProp(const char* name, double v)
{
    set(m_instProps, doubleValue(name, v));
}

void extractedDevice::instProp(const char* name, int v)
{
    set(m_instProps, intValue(name, v));
}

double extractedDevice::getParam(const char* name) const
{
    const std::string wanted = textOf(name);
    for (const value& v : m_params)
        if (v.name == wanted)
            return v.doubleValue;
    return 0.0;
}

void extractedDevice::pin(cdb::net* net, const char* name)
{
    m_pins.emplace_back(net, textOf(name));
}

cdb::inst* extractedDevice::create()
{
    if (!m_view)
        return nullptr;
    // The terminals' nets lie anywhere in a large view: asked for now, they
    // are at hand once the instance is made and its pins join them.
    for (const auto& terminal : m_pins)
        __builtin_prefetch(terminal.first);
    if (!m_lib)
        m_lib = m_view->lib();
    cdb::cellView* master = m_lib ? m_lib->dbOpenCellView(m_master.c_str(), "layout", 'r') : nullptr;
    cdb::inst* placed = nullptr;
    if (!master) {
        db::warnNoPrompt("Master cell %s not found!\n", m_master.c_str());
        placed = m_view->dbCreateInst(m_lib ? m_lib->libName() : "", m_master.c_str(), "extracted", m_origin,
                                      R0, 1.0, m_instName.c_str());
        if (!placed)
            return nullptr;
        copyValues(placed, m_params);
    } else {
        if (!master->dbGetStringProp("type", true))
            master->dbAddProp("type", m_type.c_str(), true);
        if (master->m_flags & cdb::cellView::flagSuperMaster) {
            placed = placeVariant();
        } else {
            placed = m_view->dbCreateInst(m_lib->libName(), m_master.c_str(), "layout", m_origin, R0, 1.0,
                                          m_instName.c_str());
            if (placed) {
                // A new instance has no list: the outline begins one in
                // place, where a list set from a list of the outline alone
                // would be a copy of it.
                if (!placed->dbGetPropList()) {
                    placed->dbAddProp("ptlist", m_outline.c_str(), true);
                } else {
                    cdb::properties outline;
                    outline.addProp("ptlist", m_outline.c_str(), true);
                    placed->dbSetPropList(outline.head());
                }
                copyValues(placed, m_params);
            }
        }
        if (!placed)
            return nullptr;
    }
    for (const auto& terminal : m_pins)
        if (terminal.first)
            __builtin_prefetch(terminal.first->instPins());
    copyValues(placed, m_instProps);
    runCalculation(placed);
    for (const auto& [net, terminal] : m_pins)
        placed->dbCreateInstPin(net, terminal.c_str(), true);
    m_view->dbCreateLabel(labelPoint(placed), placed->name() ? placed->name() : "", R0, 0.5, centreCentre,
                          kTextLayer);
    return placed;
}

// The instance of the parameterised master's variant for this device's
// outline and parameters.
cdb::inst* extractedDevice::placeVariant()
{
    cdb::library* variantLib = m_view->lib();
    if (!variantLib)
        return nullptr;
    // The evaluation gets typed values; the name is made from their texts, so
    // an int 1 and a double 1.0 name the same variant.
    cdb::properties typed, texts;
    typed.addProp("ptlist", m_outline.c_str(), true);
    texts.addProp("ptlist", m_outline.c_str(), true);
    for (const value& v : m_params) {
        char text[64];
        if (v.isInt) {
            typed.addProp(v.name.c_str(), v.intValue, true);
            std::snprintf(text, sizeof text, "%d", v.intValue);
        } else {
            typed.addProp(v.name.c_str(), v.doubleValue, true);
            std::snprintf(text, sizeof text, "%.17g", v.doubleValue);
        }
        texts.addProp(v.name.c_str(), text, true);
    }
    const QByteArray base = makePCellName(m_master.c_str(), texts.head()).toLatin1();
    const std::string name = extractVariantName(variantLib, base.constData(), m_master.c_str(), typed.head());
    auto* variant = static_cast<cdb::cellView*>(
        extractSubMaster(variantLib, name.c_str(), m_master.c_str(), typed.head()));
    if (!variant)
        return nullptr;
    if (!variant->dbGetStringProp("type", true))
        variant->dbAddProp("type", m_type.c_str(), true);
    copyValues(variant, m_params);
    cdb::inst* placed = m_view->dbCreateInst(variantLib->libName(), name.c_str(), "layout", m_origin, R0, 1.0,
                                             m_instName.c_str());
    if (placed)
        placed->cellName(m_master.c_str());
    return placed;
}
