// A module with only one of the three exports, to see the host refuse it.
extern "C" __attribute__((visibility("default"))) int GetVersionInfo(void*) {
    return 0;
}
