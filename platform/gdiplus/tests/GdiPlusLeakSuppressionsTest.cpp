// fontconfig (below Qt's font database) keeps blocks for the whole process
// that LeakSanitizer counts as leaks: once for the whole test executable.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
