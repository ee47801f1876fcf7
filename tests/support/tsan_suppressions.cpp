// ThreadSanitizer sees only instrumented code: the sound server's client library runs its
// own threads and locks in code it cannot see, and reports races on memory that library
// allocated and locked itself. Our side of the sound device (the reader's ring and flags)
// stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libpulse.so.0\n"
           "called_from_lib:libpulsecommon-16.1.so\n"
           "race:libpulse.so.0\n"
           "race:libpulsecommon-16.1.so\n"
           "mutex:libpulsecommon-16.1.so\n";
}
