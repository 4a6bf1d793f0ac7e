#include "python/jcs/spliced_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orvane::python {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// One code point per lead byte; the text is well formed, so every sequence is
// complete, and `max_char` guarantees that each fits in Unit.
template <class Unit>
Unit* decode(std::string_view utf8, Unit* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p != end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, 8);
            if ((word & kHighBits) != 0) break;
            for (int k = 0; k < 8; ++k) out[k] = p[k];
            p += 8;
            out += 8;
        }
        if (p == end) break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            *out++ = static_cast<Unit>(lead);
            p += 1;
        } else if (lead < 0xE0) {
            *out++ = static_cast<Unit>(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu));
            p += 2;
        } else if (lead < 0xF0) {
            *out++ = static_cast<Unit>(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
            p += 3;
        } else {
            *out++ = static_cast<Unit>(((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                                       (p[3] & 0x3Fu));
            p += 4;
        }
    }
    return out;
}

// Copies a str's characters into a result of the same kind or a wider one
// (`max_char` covers every spliced str, so it is never narrower).
template <class Unit>
Unit* copy_characters(const StrSplice& splice, Unit* out) {
    switch (splice.kind) {
    case PyUnicode_1BYTE_KIND: return std::copy_n(static_cast<const Py_UCS1*>(splice.data), splice.length, out);
    case PyUnicode_2BYTE_KIND:
        if constexpr (sizeof(Unit) >= sizeof(Py_UCS2)) {
            return std::copy_n(static_cast<const Py_UCS2*>(splice.data), splice.length, out);
        }
        break;
    default:
        if constexpr (sizeof(Unit) == sizeof(Py_UCS4)) {
            return std::copy_n(static_cast<const Py_UCS4*>(splice.data), splice.length, out);
        }
        break;
    }
    return out;
}

template <class Unit>
void assemble(std::string_view utf8, std::span<const StrSplice> splices, Unit* out) {
    std::size_t from = 0;
    for (const StrSplice& splice : splices) {
        out = decode(utf8.substr(from, splice.at - from), out);
        out = copy_characters(splice, out);
        from = splice.at;
    }
    decode(utf8.substr(from), out);
}

}  // namespace

py::str make_spliced_str(std::string_view utf8, std::span<const StrSplice> splices, Py_UCS4 max_char,
                         std::size_t length) {
    if (max_char < 0x80) {
        // All ASCII (so nothing spliced): the bytes are the characters.
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(utf8.size()), 0x7F);
        if (text == nullptr) throw py::error_already_set();
        std::memcpy(PyUnicode_DATA(text), utf8.data(), utf8.size());
        return py::reinterpret_steal<py::str>(text);
    }
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), max_char);
    if (text == nullptr) throw py::error_already_set();
    void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND: assemble(utf8, splices, static_cast<Py_UCS1*>(data)); break;
    case PyUnicode_2BYTE_KIND: assemble(utf8, splices, static_cast<Py_UCS2*>(data)); break;
    default: assemble(utf8, splices, static_cast<Py_UCS4*>(data)); break;
    }
    return py::reinterpret_steal<py::str>(text);
}

}  // namespace orvane::python
