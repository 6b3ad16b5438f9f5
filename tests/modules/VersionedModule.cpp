// A stand-in module for the loader's tests, built once per behaviour: it speaks
// ORVANE_TEST_MODULE_VERSION; with ORVANE_TEST_MODULE_ANSWERS_ALL it hands its table to
// a host of any version, and with ORVANE_TEST_MODULE_NO_ENTRY it has no entry at all.
namespace {

struct Table {
  unsigned version;
  int (*answer)();
};

int answer() { return 42; }

constexpr Table kTable{ORVANE_TEST_MODULE_VERSION, answer};

}  // namespace

#if ORVANE_TEST_MODULE_NO_ENTRY
extern "C" __attribute__((visibility("default"))) const void* orvane_module_table() {
  return &kTable;
}
#else
extern "C" __attribute__((visibility("default"))) const void* orvane_module_entry(
    unsigned hostVersion) {
#if ORVANE_TEST_MODULE_ANSWERS_ALL
  static_cast<void>(hostVersion);
  return &kTable;
#else
  return hostVersion == ORVANE_TEST_MODULE_VERSION ? &kTable : nullptr;
#endif
}
#endif
