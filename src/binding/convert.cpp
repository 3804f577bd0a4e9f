// Conversions of Python values: a str to its UTF-8 text, and values into fields.
#include "binding/convert.hpp"

#include <algorithm>

#include "binding/error.hpp"
#include "binding/object.hpp"

namespace movra::binding {

namespace {

// Reserving follows the sequence's own length, but a length that lies must not cost the process:
// beyond this many items the vector simply grows as the items arrive.
constexpr Py_ssize_t max_reserved_items = 4096;

std::uint64_t read_unsigned(PyObject* integer) {
    const unsigned long long v = PyLong_AsUnsignedLongLong(integer);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw PythonError{};
    return v;
}

}  // namespace

std::string_view utf8_view_encoded(PyObject* str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) throw PythonError{};
    return {data, static_cast<std::size_t>(size)};
}

std::uint32_t convert_u32(PyObject* value) {
    std::uint64_t v;
    if (PyLong_Check(value)) {
        v = read_unsigned(value);
    } else {
        Ref index = Ref::check(PyNumber_Index(value));
        v = read_unsigned(index.get());
    }
    if (v > 0xFFFFFFFFull) fail(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint32_t>(v);
}

std::string convert_string(PyObject* value) {
    if (!PyUnicode_Check(value)) fail(PyExc_TypeError, cannot_convert_message(value, "str"));
    return std::string(utf8_view(value));
}

std::vector<std::string> convert_string_list(PyObject* value) {
    if (PyUnicode_Check(value)) {
        fail(PyExc_TypeError, "'str' object cannot be converted to a list of strings");
    }
    if (!PySequence_Check(value)) fail(PyExc_TypeError, cannot_convert_message(value, "Sequence"));
    std::vector<std::string> out;
    const Py_ssize_t hint = PySequence_Size(value);
    if (hint < 0) {
        PyErr_Clear();
    } else {
        out.reserve(static_cast<std::size_t>(std::min(hint, max_reserved_items)));
    }
    Ref iter = Ref::check(PyObject_GetIter(value));
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
        out.push_back(convert_string(item.get()));
    }
    if (PyErr_Occurred()) throw PythonError{};
    return out;
}

void prefix_type_error(const char* argument_name) noexcept {
    Ref exc = fetch_exception();
    if (!exc || Py_TYPE(exc.get()) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
        restore_exception(std::move(exc));
        return;
    }
    Ref text = Ref::steal(PyObject_Str(exc.get()));
    if (!text) return;  // the str() failure is pending instead
    Ref prefixed = Ref::steal(PyUnicode_FromFormat("argument '%s': %U", argument_name, text.get()));
    if (!prefixed) return;
    Ref replacement = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, prefixed.get()));
    if (!replacement) return;
    if (PyObject* cause = PyException_GetCause(exc.get())) {
        PyException_SetCause(replacement.get(), cause);  // steals the new reference
    }
    restore_exception(std::move(replacement));
}

}  // namespace movra::binding
