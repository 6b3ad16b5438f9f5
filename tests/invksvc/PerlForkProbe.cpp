// A host for the tests of Perl code that forks: `probe SCRIPT MODE SUB MARKER` writes a
// buffered "before" line, calls SUB of SCRIPT as MODE (int, str or eval; after eval the
// result is what the sub "status" returns), then appends "after RESULT" to MARKER and
// writes "host RESULT". A second copy of the host after the call would show in both.
#include <orvane/invksvc/PerlScript.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[2];
  std::printf("before\n");
  Orvane::InvkSvc::PerlScript perl(argv[1]);
  std::string result;
  if (mode == "int") {
    result = std::to_string(perl.evalInt(argv[3]));
  } else if (mode == "str") {
    result = perl.evalStr(argv[3]);
  } else {
    perl.eval(argv[3]);
    result = std::to_string(perl.evalInt("status"));
  }
  std::FILE* marker = std::fopen(argv[4], "a");
  if (marker == nullptr) return 3;
  std::fprintf(marker, "after %s\n", result.c_str());
  std::fclose(marker);
  std::printf("host %s\n", result.c_str());
  return 0;
}
