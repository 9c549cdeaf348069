// A shared library without plugMain, for the host's "not a plugin" path.
extern "C" __attribute__((visibility("default"))) int notAPlugin() { return 1; }
