// The helpers the four Python classes share.
#include "classes/class.hpp"

namespace movra::version::py {

Ref keyword(PyObject* kwargs, const char* name) {
    Ref key = Ref::check(PyUnicode_FromString(name));
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* value = nullptr;
    // An absent key gives status 0 and a NULL value, hence an empty Ref; only a negative status
    // throws.
    binding::check_status(PyDict_GetItemRef(kwargs, key.get(), &value));
    return Ref::steal(value);
#else
    PyObject* value = PyDict_GetItemWithError(kwargs, key.get());
    // NULL means either absent or failed, and only the pending exception tells them apart.
    if (value == nullptr && PyErr_Occurred()) throw PythonError{};
    return Ref::borrow(value);
#endif
}

void refuse_delete() { binding::fail(PyExc_AttributeError, "can't delete attribute"); }

Ref list_to_python(PartsView parts) {
    Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(parts.size())));
    Py_ssize_t i = 0;
    // The list steals each released str. If make_str throws midway, the Ref frees the list, whose
    // unfilled slots are still NULL.
    for (const std::string_view part : parts) PyList_SET_ITEM(list.get(), i++, binding::make_str(part).release());
    return list;
}

}  // namespace movra::version::py
