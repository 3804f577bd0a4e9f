// Type names for messages, and the lazily created, process-wide type objects.
#include "binding/object.hpp"

#include "binding/convert.hpp"

namespace movra::binding {

std::string type_qualname(PyObject* obj) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (name) {
        Py_ssize_t size = 0;
        if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
            return std::string(data, static_cast<std::size_t>(size));
        }
    }
    // Either API call above may have left an exception pending. Clearing it lets the caller raise
    // its own error, with the placeholder standing in for the name.
    PyErr_Clear();
    return "<failed to extract type name>";
}

std::string type_name(PyObject* obj) {
    Ref name = Ref::check(PyType_GetName(Py_TYPE(obj)));
    return std::string(utf8_view(name.get()));
}

std::string cannot_convert_message(PyObject* obj, std::string_view target) {
    std::string msg = "'";
    msg += type_qualname(obj);
    msg += "' object cannot be converted to '";
    msg += target;
    msg += '\'';
    return msg;
}

void* allocate_plain_memory(PyTypeObject* cls) {
    // The basic size is the whole object here, because allocates_plainly accepts only classes
    // whose tp_itemsize is 0.
    void* memory = PyObject_Malloc(static_cast<std::size_t>(cls->tp_basicsize));
    if (memory == nullptr) {
        PyErr_NoMemory();
        throw PythonError{};
    }
    return memory;
}

Ref keyword_dict(PyObject* const* values, PyObject* kwnames) noexcept {
    Ref keywords = Ref::steal(PyDict_New());
    if (!keywords) return keywords;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
        // The dictionary takes its own references to name and value, so the caller's arrays stay
        // borrowed. On failure the partly filled dictionary is dropped with its Ref.
        if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), values[i]) != 0) return Ref();
    }
    return keywords;
}

PyObject* call_assigned_constructor(PyObject* cls, PyObject* const* args, std::size_t nargsf,
                                    PyObject* kwnames) noexcept {
    // nargsf can carry a flag bit beside the count, so it must be masked before use as a length.
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    Ref positional = Ref::steal(PyTuple_New(nargs));
    if (!positional) return nullptr;
    // PyTuple_SET_ITEM steals a reference while args are only borrowed, hence the new reference
    // for each item.
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.get(), i, Py_NewRef(args[i]));
    Ref keywords;
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0) {
        // Keyword values follow the positional ones: with nargs 2 and one keyword, its value is
        // args[2].
        keywords = keyword_dict(args + nargs, kwnames);
        if (!keywords) return nullptr;
    }
    // Going through the metaclass's tp_call bypasses the class's tp_vectorcall, which would
    // otherwise lead straight back here. Without keywords the Ref is empty and passes NULL.
    return Py_TYPE(cls)->tp_call(cls, positional.get(), keywords.get());
}

PyTypeObject* TypeCache::get() {
    if (type_ != nullptr) return type_;
    PyObject* created = PyType_FromSpec(spec_);
    if (created == nullptr) {
        // The original error is taken out first, since setting the RuntimeError would replace it.
        // It is then attached as the cause, and PyException_SetCause steals that reference.
        Ref cause = fetch_exception();
        std::string msg = "An error occurred while initializing class ";
        msg += name_;
        set_error(PyExc_RuntimeError, msg);
        Ref exc = fetch_exception();
        if (exc && cause) PyException_SetCause(exc.get(), cause.release());
        restore_exception(std::move(exc));
        throw PythonError{};
    }
    // Creation can run Python code; if another thread stored a type meanwhile, keep that one.
    if (type_ != nullptr) {
        // The temporary Ref drops the surplus type at the end of this statement.
        Ref::steal(created);
        return type_;
    }
    type_ = reinterpret_cast<PyTypeObject*>(created);  // kept for the life of the process
    if (call_ != nullptr) type_->tp_vectorcall = call_;
    return type_;
}

}  // namespace movra::binding
