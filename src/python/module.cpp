#include <pybind11/pybind11.h>

extern "C" PYBIND11_EXPORT PyObject* PyInit_orvane() {
    return pybind11::module_::create_extension_module("orvane", "", new PyModuleDef()).release().ptr();
}
