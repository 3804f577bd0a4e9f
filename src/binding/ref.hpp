// Owning and borrowed references to Python objects; the only place that counts references.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace movra::binding {

// Thrown when a Python exception is already set; every entry point turns it back into NULL / -1.
struct PythonError {};

// An owning reference. Ownership is explicit at every call: `steal` takes a new reference,
// `borrow` adds one, `release` hands the reference back to the caller.
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    static Ref steal(PyObject* p) noexcept {
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return steal(p);
    }
    // Takes the new reference returned by an API call; NULL means the call raised.
    static Ref check(PyObject* p) {
        if (p == nullptr) throw PythonError{};
        return steal(p);
    }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// Throws PythonError when an API call reported failure through its status.
inline void check_status(int status) {
    if (status < 0) throw PythonError{};
}

}  // namespace movra::binding
