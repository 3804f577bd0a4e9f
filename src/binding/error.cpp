// Raising exceptions with exact texts; fetching and restoring the pending exception.
#include "binding/error.hpp"

#include "diagnostics/report.hpp"

namespace movra::binding {

void set_error(PyObject* type, std::string_view message) noexcept {
    Ref text = Ref::steal(
        PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) return;  // the decoding error is pending instead
    PyErr_SetObject(type, text.get());
}

namespace {

// The str the message is written into: made at the measured length and width, or decoded from the
// UTF-8 of a message not written as code points. A failure leaves its exception pending.
class MessageStr final : public diagnostics::MessageSink {
public:
    Storage reserve(std::size_t length, char32_t max_char) noexcept override {
        str_ = Ref::steal(PyUnicode_New(static_cast<Py_ssize_t>(length), static_cast<Py_UCS4>(max_char)));
        if (!str_) return {};
        return {PyUnicode_DATA(str_.get()), static_cast<unsigned>(PyUnicode_KIND(str_.get()))};
    }
    void take_utf8(std::string_view message) noexcept override {
        str_ = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    }
    PyObject* get() const noexcept { return str_.get(); }

private:
    Ref str_;
};

}  // namespace

void set_parse_failure(PyObject* type, std::string_view text, const parse::ParseError& error,
                       std::string_view source_id) {
    MessageStr message;
    diagnostics::write_failure_message(text, error, source_id, message);
    if (message.get() != nullptr) PyErr_SetObject(type, message.get());
}

void fail(PyObject* type, std::string_view message) {
    set_error(type, message);
    throw PythonError{};
}

Ref fetch_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (type == nullptr) return {};
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Ref::steal(value);
#endif
}

void restore_exception(Ref exc) noexcept {
    if (!exc) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    PyObject* value = exc.release();
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
    Py_INCREF(type);
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

void set_internal_error(const char* what) noexcept {
    PyErr_SetString(PyExc_SystemError, what);
}

Ref make_str(std::string_view utf8) {
    return Ref::check(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

}  // namespace movra::binding
