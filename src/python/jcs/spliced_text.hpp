#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::python {

namespace py = pybind11;

// A str to be placed whole into written text: its characters go at byte
// offset `at` of the UTF-8 text. The reference is borrowed.
struct StrSplice {
    std::size_t at;
    PyObject* text;
};

// A new str: `utf8`, text this process wrote itself from str objects (so it
// is well formed), with each splice's characters inserted at its offset
// (offsets ascending). `max_char` is the largest PyUnicode_MAX_CHAR_VALUE of
// the strs written or spliced (127 if all were ASCII); it decides the result's
// kind. Nothing is validated.
//
// This is not PyUnicode_DecodeUTF8 because that checks every sequence and
// widens its buffer as it meets wider characters, several times the cost of
// writing the text; and splicing lets the characters of non-ASCII strs go
// straight into the result, with no round trip through UTF-8.
py::str make_spliced_str(std::string_view utf8, std::span<const StrSplice> splices, Py_UCS4 max_char);

}  // namespace orvane::python
