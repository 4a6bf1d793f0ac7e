#include "python/jcs/canonical_writer.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/jcs.hpp"
#include "python/jcs/spliced_text.hpp"
#include "python/json_value.hpp"

namespace orvane::python {
namespace {

// One member of a dict being written: its name (the str and its UTF-8 text,
// owned by the str), its value, and its place in the dict, which decides
// between two names with the same text (the later one wins, as in py_to_json).
struct Member {
    std::string_view key;
    PyObject* name;
    PyObject* value;
    std::size_t place;
};

bool member_less(const Member& a, const Member& b) {
    if (a.key.size() == b.key.size() && a.key == b.key) return a.place < b.place;
    return base::jcs::utf16_less(a.key, b.key);
}

// Buffers kept between calls, so that writing a value of a size seen before
// allocates nothing but the resulting str. A call takes them and gives them
// back; a call that starts while another holds them (only possible through
// Python code run by an error's type lookup) simply starts with empty ones.
struct Buffers {
    std::string text;
    std::vector<Member> members;  // a stack: each dict's members above its parent's
    std::vector<StrSplice> splices;
};

// A buffer grown past this is released after the call instead of kept.
constexpr std::size_t kKeptCapacity = std::size_t{32} << 20;

Buffers& spare_buffers() {
    static Buffers spare;
    return spare;
}

class CanonicalWriter {
public:
    explicit CanonicalWriter(Buffers buffers)
        : out_(std::move(buffers.text)), members_(std::move(buffers.members)), splices_(std::move(buffers.splices)) {
        out_.clear();
        members_.clear();
        splices_.clear();
    }

    void write(PyObject* value, int depth);

    py::str result() const {
        return make_spliced_str(out_, splices_, shape_.max_char,
                                out_.size() - shape_.multibyte_surplus + shape_.spliced_length);
    }

    Buffers release() && { return {std::move(out_), std::move(members_), std::move(splices_)}; }

private:
    void write_text(PyObject* text, std::string_view utf8) {
        const std::size_t mark = out_.size();
        base::jcs::write_string(utf8, out_);
        if (PyUnicode_IS_ASCII(text)) return;
        shape_.max_char = std::max<Py_UCS4>(shape_.max_char, PyUnicode_MAX_CHAR_VALUE(text));
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
        // Escaping only lengthens a text: at the same length nothing was
        // escaped, and the str's own characters can go into the result.
        if (out_.size() - mark == utf8.size() + 2) {
            out_.resize(mark + 2);
            out_[mark + 1] = '"';
            splices_.push_back({mark + 1, PyUnicode_DATA(text), length, PyUnicode_KIND(text)});
            shape_.spliced_length += length;
        } else {
            // Escapes are ASCII: the text's multi-byte sequences are as in its UTF-8.
            shape_.multibyte_surplus += utf8.size() - length;
        }
    }

    void write_list(PyObject* list, int depth) {
        out_.push_back('[');
        // The size is read live: nothing here can change the list, but reading
        // it each step costs nothing and can never overrun.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            if (i > 0) out_.push_back(',');
            write(PyList_GET_ITEM(list, i), depth + 1);
        }
        out_.push_back(']');
    }

    void write_tuple(PyObject* tuple, int depth) {
        out_.push_back('[');
        const Py_ssize_t size = PyTuple_GET_SIZE(tuple);
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (i > 0) out_.push_back(',');
            write(PyTuple_GET_ITEM(tuple, i), depth + 1);
        }
        out_.push_back(']');
    }

    void write_dict(PyObject* dict, int depth);

    std::string out_;
    std::vector<Member> members_;
    std::vector<StrSplice> splices_;
    // What the result str must know before its characters go in: its widest
    // character, which decides its kind (CPython keeps every str in the
    // narrowest kind that holds it), and its length in characters, which is
    // the bytes written, less the bytes beyond the first of each multi-byte
    // sequence among them, plus the characters spliced.
    struct Shape {
        Py_UCS4 max_char = 0x7F;
        std::size_t multibyte_surplus = 0;
        std::size_t spliced_length = 0;
    } shape_;
};

void CanonicalWriter::write(PyObject* value, int depth) {
    switch (json_kind(value, depth)) {
    case JsonKind::Null: out_ += "null"; return;
    case JsonKind::Bool: out_ += value == Py_True ? "true" : "false"; return;
    case JsonKind::Integer: {
        const JsonInteger integer = json_integer(value);
        if (integer.negative) {
            base::jcs::append_signed(integer.signed_value, out_);
        } else {
            base::jcs::append_unsigned(integer.unsigned_value, out_);
        }
        return;
    }
    case JsonKind::Float: base::jcs::append_es_number(json_double(value), out_); return;
    case JsonKind::Text: write_text(value, json_text(value)); return;
    case JsonKind::List: write_list(value, depth); return;
    case JsonKind::Tuple: write_tuple(value, depth); return;
    case JsonKind::Dict: write_dict(value, depth); return;
    }
}

void CanonicalWriter::write_dict(PyObject* dict, int depth) {
    const std::size_t first = members_.size();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(dict, &position, &key, &item)) {
        members_.push_back({json_key(key), key, item, members_.size()});
    }
    const std::size_t end = members_.size();
    const auto begin_at = members_.begin() + static_cast<std::ptrdiff_t>(first);
    if (!std::is_sorted(begin_at, members_.end(), member_less)) std::sort(begin_at, members_.end(), member_less);

    out_.push_back('{');
    bool written = false;
    // By index: writing a value pushes its own members and may move the vector.
    for (std::size_t i = first; i < end; ++i) {
        const Member member = members_[i];
        if (i + 1 < end && members_[i + 1].key == member.key) {
            // Replaced by a later entry with the same text; still refused if
            // it holds something JSON cannot represent, as in py_to_json.
            const std::size_t mark = out_.size();
            const std::size_t splice_mark = splices_.size();
            const Shape shape = shape_;
            write(member.value, depth + 1);
            out_.resize(mark);
            splices_.resize(splice_mark);
            shape_ = shape;
            continue;
        }
        if (written) out_.push_back(',');
        written = true;
        write_text(member.name, member.key);
        out_.push_back(':');
        write(member.value, depth + 1);
    }
    out_.push_back('}');
    members_.resize(first);
}

}  // namespace

py::str canonical_json(py::handle value) {
    CanonicalWriter writer(std::exchange(spare_buffers(), {}));
    try {
        writer.write(value.ptr(), 0);
    } catch (const py::error_already_set&) {
        // Members are written in canonical order, but callers have always been
        // told of the first refusal in the value's own order (dict insertion
        // order): the tree conversion walks that order and raises it.
        py_to_json(value);
        // Both refuse the same values: only a passing failure, such as memory
        // running short, gets here, and the writer's own error stands.
        throw;
    }
    py::str text = writer.result();
    Buffers buffers = std::move(writer).release();
    if (buffers.text.capacity() <= kKeptCapacity) spare_buffers() = std::move(buffers);
    return text;
}

}  // namespace orvane::python
