// Raising exceptions with exact texts, and the catch ladder every entry point runs under.
#pragma once

#include "binding/ref.hpp"
#include "parse/parse_error.hpp"

#include <exception>
#include <new>
#include <string_view>

namespace movra::binding {

// Sets `type` with the exact message (NUL characters and all) and throws PythonError.
[[noreturn]] void fail(PyObject* type, std::string_view message);

// Sets `type` with the exact message; returns nothing (for use where no C++ unwinding is wanted).
void set_error(PyObject* type, std::string_view message) noexcept;

// Sets `type` with the parse-failure message of a refused text, which is written straight into a new
// str in the form the interpreter keeps it (diagnostics::write_failure_message). Throws only
// std::bad_alloc, when even the fallback text cannot be made.
void set_parse_failure(PyObject* type, std::string_view text, const parse::ParseError& error,
                       std::string_view source_id);

// The pending exception, taken out of the interpreter (never NULL while one is set).
Ref fetch_exception() noexcept;
// Puts an exception instance back as the pending exception.
void restore_exception(Ref exc) noexcept;

// Sets SystemError for an unexpected C++ exception.
void set_internal_error(const char* what) noexcept;

// Runs `f` and converts every C++ failure into a pending Python exception. `failed` is the value
// the slot returns on failure (NULL or -1). No exception leaves this function.
template <class R, class F>
R guard(R failed, F&& f) noexcept {
    try {
        return f();
    } catch (const PythonError&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_internal_error(e.what());
    } catch (...) {
        set_internal_error("unknown C++ exception");
    }
    return failed;
}

template <class F>
PyObject* guard_object(F&& f) noexcept {
    return guard<PyObject*>(nullptr, std::forward<F>(f));
}

template <class F>
int guard_status(F&& f) noexcept {
    return guard<int>(-1, std::forward<F>(f));
}

// A new Python str from UTF-8 bytes.
Ref make_str(std::string_view utf8);

}  // namespace movra::binding
