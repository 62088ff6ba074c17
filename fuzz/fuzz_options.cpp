// AddressSanitizer's defaults for every fuzz target (ASAN_OPTIONS still overrides them).
//
// Freed memory waits in a quarantine before it is reused, so that a use after free is caught. Its
// default of 256 MB makes an input that allocates a lot (a whole receive) touch fresh pages all
// the time, and the page faults cost more than the input's own work; 4 MB still holds what one
// input frees many times over.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=4";
}
