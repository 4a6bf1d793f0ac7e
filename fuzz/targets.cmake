# The fuzz targets, one per reader of outside input, by the library each
# reads through. Read by both builds of the targets (see CMakeLists.txt).
set(ORVANE_BISCUIT_FUZZERS token_fuzzer datalog_fuzzer)
set(ORVANE_CORE_FUZZERS credential_cbor_fuzzer json_record_fuzzer compact_jws_fuzzer signed_records_fuzzer federation_fuzzer)

# Each core target has a few seeds in corpus/<name>/ (the compact one in its
# signing mode too, see compact_jws_fuzzer.cpp). Run one with a corpus of its
# own beside them, e.g.
#   build-fuzz/fuzz/gcc/core_compact_jws_fuzzer -max_total_time=600 new/ fuzz/corpus/compact_jws_fuzzer
