#pragma once

struct _object;
typedef _object PyObject;

namespace cdb {
class cellView;
}

// The cell view as an object of the host's Python bindings. The host's
// bindings module publishes its SWIG type table in the capsule
// "swig_runtime_data4.type_pointer_capsuleui"; the table is looked up on first
// use and, once found, kept for the life of the process. The pointer is
// wrapped without ownership (Python never deletes the view) as the type
// "cdb::cellView *", in an instance of its proxy class when the bindings have
// one; a type the table lacks wraps the pointer without type information, and
// a null view becomes None.
//
// Returns a new reference, or null with a Python error set when no bindings
// table is published or the wrapping failed. Call with the interpreter lock
// held.
PyObject* pyWrapCellView(cdb::cellView* cv);
