// Sanitizer defaults of the fuzz harnesses. An input may take up to the host
// budget (256 MiB) in blocks the decoder clears, so freed memory is handed
// back soon and the quarantine of freed blocks is kept small: otherwise the
// process grows over many inputs until it passes -rss_limit_mb although no
// single input comes near it.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=32:allocator_release_to_os_interval_ms=200:detect_leaks=1";
}
