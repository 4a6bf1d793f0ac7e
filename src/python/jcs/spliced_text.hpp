#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::python {

namespace py = pybind11;

// The characters of a str, to be placed whole into written text at byte
// offset `at` of the UTF-8 text. They belong to the str.
struct StrSplice {
    std::size_t at;
    const void* data;    // PyUnicode_DATA
    std::size_t length;  // PyUnicode_GET_LENGTH
    int kind;            // PyUnicode_KIND
};

// A new str: `utf8`, text this process wrote itself from str objects (so it
// is well formed), with each splice's characters inserted at its offset
// (offsets ascending). `max_char` is the largest PyUnicode_MAX_CHAR_VALUE of
// the strs written or spliced (127 if all were ASCII); it decides the result's
// kind. `length` is the result's length in characters, which the writer
// counts as it goes. Nothing is validated.
//
// This is not PyUnicode_DecodeUTF8 because that checks every sequence and
// widens its buffer as it meets wider characters, several times the cost of
// writing the text; and splicing lets the characters of non-ASCII strs go
// straight into the result, with no round trip through UTF-8.
py::str make_spliced_str(std::string_view utf8, std::span<const StrSplice> splices, Py_UCS4 max_char,
                         std::size_t length);

}  // namespace orvane::python
