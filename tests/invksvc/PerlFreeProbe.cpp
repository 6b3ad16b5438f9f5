// A program that links liborvane but not libperl, for the tests of loading Perl on
// demand. It registers the logging module and makes an interpreter object, which must
// not load Perl, then, given a script, calls into it. It prints one "key value" line
// per observation.
#include <orvane/invksvc/PerlScript.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool perlLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("/libperl.so") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using Orvane::InvkSvc::PerlScript;
  PerlScript::registerStandardAutoloadModules();
  PerlScript perl(argc > 1 ? argv[1] : "");
  std::printf("perl_before %d\n", perlLoaded() ? 1 : 0);
  if (argc > 1) {
    std::printf("int %d\n", perl.evalInt("number"));
    std::printf("str [%s]\n", perl.evalStr("text").c_str());
    perl.eval("touch");
    SV* reference = perl.newTestReference(nullptr);
    std::printf("reference %d\n", reference != nullptr ? 1 : 0);
    perl.releaseReference(reference);
  }
  std::printf("perl_after %d\n", perlLoaded() ? 1 : 0);
  return 0;
}
