#pragma once

#include <QString>
#include <QStringList>

namespace cdb {
class cellView;
class inst;
class instPin;
} // namespace cdb

// NLP expressions: the small language in which a master says how its
// instances are labelled and netlisted. "[@name]" parts take instance
// attributes and parameters, "[|terminal]" parts the node names on the
// instance's terminals; "[@name:text%text:alternative]" formats a value.
// Escapes: "\n" a newline, "\s" a blank kept inside an expression, and in
// netlist formats "\[" and "\]" literal brackets.
//
// Every function reads the database only and reports nothing: unknown names
// give empty text. Texts come from files and are never trusted: a bus range
// is walked with a step of at least 1.

// The node-name callback of the host: the node of an instance pin, empty for
// none. One process-wide pair without a lock: install it before evaluating on
// several threads. A null callback switches it off; the data is never freed.
using nlpPinNodeNameFn = QString (*)(cdb::instPin*, void*);
void setNLPPinNodeNames(nlpPinNodeNameFn callback, void* data);

// An attribute of an instance: "instName", "cellName", "viewName",
// "libName", "modelName" (the bound master's string property, "unknown"
// without one), "elementNum" (the name without its leading letters), else the
// instance's property of that name or the bound master's, rendered by type.
// A non-null visible takes the visible attribute of a property the value came
// from; built-in attributes leave it alone.
QString getInstAttribute(cdb::inst* inst, QString name, bool* visible);
// The cell view's string property name (case-sensitive); empty for a null
// view. A non-null visible takes its visible attribute.
QString getCellAttribute(cdb::cellView* cv, QString name, bool* visible);
// The node of the instance's terminal: the callback's non-empty answer, else
// the name of the net on the instance pin; empty without a pin or a net.
QString getInstPinName(cdb::inst* inst, QString terminal);

// The text cut after each "]" at the next white space; leading white space of
// every expression dropped.
QStringList splitIntoExpressions(QString const& text);

// The label of an instance. text has every "\s" turned into a no-break space
// in place. visible, when given, starts true and ends false when the label is
// not to be shown; without it every value counts as visible.
QString parseNLPLabel(cdb::inst* inst, QString& text, bool* visible);

// The netlist text of an instance: each expression followed by one blank.
QString parseNLPFormatString(cdb::inst* inst, QString& format);
